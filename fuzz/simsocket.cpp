// The boardsim socket protocol as the server reads it: frames cut from the
// byte stream, and every Submit handed as an I/O request (a transfer record
// or any other I/O control) to a connection of the simulated board, as the
// server does. The board answers, keeps pending or refuses each one.

#include "fuzz_input.h"

#include <boardsim/board.h>
#include <boardsim/trx5590_firmware.h>
#include <platform/event.h>
#include <platform/simsocket_protocol.h>

#include <map>
#include <memory>

namespace simsock = platform::simsock;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The server's framing first: a stream cut anywhere reads the same.
    {
        simsock::FrameReader whole, split;
        whole.feed(data, size);
        const size_t cut = size ? data[0] % (size + 1) : 0;
        split.feed(data, cut);
        simsock::Message a, b;
        simsock::FrameReader::Result ra, rb;
        while ((ra = whole.next(&a)) == simsock::FrameReader::kGotMessage) {
            rb = split.next(&b);
            if (rb == simsock::FrameReader::kNeedMore) {
                split.feed(data + cut, size - cut);
                rb = split.next(&b);
            }
            fuzz::check(rb == ra && a.type == b.type && a.id == b.id && a.bytes == b.bytes,
                        "framing does not depend on how the stream is cut");
        }
    }

    boardsim::Board board(boardsim::make_trx5590_firmware());
    std::map<uint32_t, std::shared_ptr<platform::IoRequest>> pending;
    {
        std::unique_ptr<platform::DeviceConnection> connection = board.connect();
        std::shared_ptr<platform::Event> completed =
            platform::Event::create(platform::Event::Reset::Auto, false);
        simsock::FrameReader reader;
        reader.feed(data, size);
        simsock::Message m;
        while (reader.next(&m) == simsock::FrameReader::kGotMessage) {
            if (m.type != simsock::kSubmit || pending.count(m.id) || pending.size() >= 64)
                break;  // the server disconnects such a peer
            auto request = std::make_shared<platform::IoRequest>(
                m.code, m.bytes.data(), m.bytes.size(), m.out_capacity, completed, m.timeout_ms);
            pending[m.id] = request;
            connection->submit(request);
        }
        // Closing cancels what is still pending, as when the client goes.
        connection->close();
    }
    for (auto &[id, request] : pending) {
        if (!request->completed())
            continue;
        const std::vector<uint8_t> out = request->output();
        fuzz::check(out.size() <= request->output_capacity(), "output within its capacity");
        (void)simsock::encode_complete(id, request->status(), out);
    }
    return 0;
}
