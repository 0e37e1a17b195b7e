-- Wireshark dissector for the captures of trxcapture (TRX5590 evaluation
-- suite): the packet blocks of link-layer type 153 (DLT_USER6) carry an 8-byte
-- header (version, header length, event kind, direction, peer address, RSSI
-- in dBm, two reserved bytes) before the event's payload; trxcapture(1)
-- describes it. Fields: trx5590.kind, trx5590.direction, trx5590.peer,
-- trx5590.rssi, trx5590.payload; for instance: trx5590.peer == 0x06.

local trx5590 = Proto("trx5590", "TRX5590 MAC event")

local kinds = { [1] = "Transmit failed", [2] = "Transmit succeeded", [3] = "Received packet" }
local directions = { [0] = "Unknown", [1] = "Received", [2] = "Transmitted" }

local f = trx5590.fields
f.version = ProtoField.uint8("trx5590.version", "Header version", base.DEC)
f.header_length = ProtoField.uint8("trx5590.header_length", "Header length", base.DEC)
f.kind = ProtoField.uint8("trx5590.kind", "Event kind", base.DEC, kinds)
f.direction = ProtoField.uint8("trx5590.direction", "Direction", base.DEC, directions)
f.peer = ProtoField.uint8("trx5590.peer", "Peer address", base.HEX)
f.rssi = ProtoField.int8("trx5590.rssi", "RSSI (dBm)", base.DEC)
f.reserved = ProtoField.uint16("trx5590.reserved", "Reserved", base.HEX)
f.length = ProtoField.uint32("trx5590.length", "Payload length", base.DEC)
f.payload = ProtoField.bytes("trx5590.payload", "Payload")

local bad_header = ProtoExpert.new("trx5590.bad_header", "Not a TRX5590 event header of a known version",
                                   expert.group.MALFORMED, expert.severity.ERROR)
trx5590.experts = { bad_header }

local HEADER_LENGTH = 8

function trx5590.dissector(tvb, pinfo, tree)
    pinfo.cols.protocol = "TRX5590"
    local item = tree:add(trx5590, tvb(), "TRX5590 MAC event")
    local size = tvb:len()
    if size < HEADER_LENGTH or tvb(0, 1):uint() ~= 1 or tvb(1, 1):uint() < HEADER_LENGTH
        or tvb(1, 1):uint() > size then
        item:add_proto_expert_info(bad_header)
        pinfo.cols.info = "Malformed TRX5590 event"
        return size
    end
    local header = tvb(1, 1):uint()
    local kind = tvb(2, 1):uint()
    local peer = tvb(4, 1):uint()
    local rssi = tvb(5, 1):int()
    local length = size - header
    item:add(f.version, tvb(0, 1))
    item:add(f.header_length, tvb(1, 1))
    item:add(f.kind, tvb(2, 1))
    item:add(f.direction, tvb(3, 1))
    item:add(f.peer, tvb(4, 1))
    item:add(f.rssi, tvb(5, 1))
    item:add(f.reserved, tvb(6, 2))
    item:add(f.length, length):set_generated()
    if length > 0 then
        item:add(f.payload, tvb(header))
    end

    local peer_text = string.format("0x%02x", peer)
    local direction = tvb(3, 1):uint()
    if direction == 1 then
        pinfo.cols.src = peer_text
        pinfo.cols.dst = "board"
    elseif direction == 2 then
        pinfo.cols.src = "board"
        pinfo.cols.dst = peer_text
    end
    pinfo.cols.info = string.format("%s, peer %s, RSSI %d dBm, %d %s",
                                    kinds[kind] or string.format("Unknown event kind %d", kind),
                                    peer_text, rssi, length, length == 1 and "byte" or "bytes")
    item:append_text(string.format(", %s, peer %s, RSSI %d dBm",
                                   kinds[kind] or "unknown kind", peer_text, rssi))
    return size
end

local encaps = wtap_encaps or wtap
DissectorTable.get("wtap_encap"):add(encaps.USER6, trx5590)
