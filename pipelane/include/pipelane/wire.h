#ifndef PIPELANE_WIRE_H
#define PIPELANE_WIRE_H

/*
 * The numbers of the wire between host and board, named once. The transport,
 * Remcall, the programs and the simulated board all take them from here;
 * tests keep the literal bytes as their own account of the wire.
 *
 * The board has three endpoints besides the control one:
 * - notice (interrupt IN): one packet per notice, its first byte the notice
 *   type; a notice of type 1 to 3 announces one data message, one of type 16
 *   one packet of data (the I2C error report, its first byte the code);
 * - request (bulk OUT): a request is a length byte N and N bytes, the first
 *   of them the opcode, the arguments behind it big-endian;
 * - data (bulk IN): data messages [L, L bytes], in the order of their
 *   notices. The data of a return value is the operation's result.
 *
 * Compiles as C. Part of the suite's build, not of the installed interface.
 */

/* Endpoint numbers (an endpoint's address without its direction bit), and
 * the addresses they have on the board. */
enum PL_WIRE_ENDPOINT {
    PL_WIRE_EP_NOTICE = 1,
    PL_WIRE_EP_REQUEST = 4,
    PL_WIRE_EP_DATA = 8,
    PL_WIRE_EP_NUMBER_MASK = 0x7F,
    PL_WIRE_EP_DIR_IN = 0x80,
    PL_WIRE_EP_NOTICE_ADDRESS = PL_WIRE_EP_NOTICE | PL_WIRE_EP_DIR_IN, /* 0x81 */
    PL_WIRE_EP_REQUEST_ADDRESS = PL_WIRE_EP_REQUEST,                   /* 0x04 */
    PL_WIRE_EP_DATA_ADDRESS = PL_WIRE_EP_DATA | PL_WIRE_EP_DIR_IN      /* 0x88 */
};

/* The first byte of a notice. */
enum PL_WIRE_NOTICE {
    PL_WIRE_NOTICE_NONE = 0,         /* nothing to report; no data follows */
    PL_WIRE_NOTICE_RETURN_VALUE = 1, /* the answer to the request written last */
    PL_WIRE_NOTICE_EVENT = 2,        /* a MAC event (its message below) */
    PL_WIRE_NOTICE_INTERRUPT = 3,    /* a user interrupt */
    PL_WIRE_NOTICE_I2C_ERROR = 16    /* one packet: the I2C error code */
};

/* Byte 2 of an event message (MAC_CALLBACK_T's event_kind). */
enum PL_WIRE_EVENT_KIND {
    PL_WIRE_EVENT_TX_FAILED = 1,
    PL_WIRE_EVENT_TX_SUCCEEDED = 2,
    PL_WIRE_EVENT_RECEIVED = 3
};

/* An event message: [L, 0, kind, peer address, RSSI (signed dBm), payload
 * length P, P payload bytes], L = PL_WIRE_EVENT_HEADER + P. */
enum PL_WIRE_EVENT_LAYOUT {
    PL_WIRE_EVENT_KIND_AT = 2,
    PL_WIRE_EVENT_PEER_AT = 3,
    PL_WIRE_EVENT_RSSI_AT = 4,
    PL_WIRE_EVENT_LENGTH_AT = 5,
    PL_WIRE_EVENT_PAYLOAD_AT = 6,
    PL_WIRE_EVENT_HEADER = 5,       /* bytes counted by L before the payload */
    PL_WIRE_EVENT_MAX_PAYLOAD = 250 /* so that L fits its byte */
};

/* The first byte of a request: the remote operation, named as Remcall
 * exports it. */
enum PL_WIRE_OPCODE {
    PL_WIRE_OP_MAC_GET_SW_VERSION = 1,
    PL_WIRE_OP_MAC_TX_PACKET = 2,
    PL_WIRE_OP_MAC_POLL_DL = 3,
    PL_WIRE_OP_MAC_INITIALISE = 4,
    PL_WIRE_OP_MAC_CLOSE = 5,
    PL_WIRE_OP_MAC_PURGE_PACKET = 6,
    PL_WIRE_OP_DD_READ_5590_REG = 16,
    PL_WIRE_OP_DD_WRITE_5590_REG = 17,
    PL_WIRE_OP_DD_TRX5590_CHIP_SEL = 18,
    PL_WIRE_OP_DD_READ_EE_BYTE = 24,
    PL_WIRE_OP_DD_WRITE_EE_BYTE = 25,
    PL_WIRE_OP_DD_READ_EE_WORD = 26,
    PL_WIRE_OP_DD_WRITE_EE_WORD = 27,
    PL_WIRE_OP_DD_ERASE_EE_PAGE = 28,
    PL_WIRE_OP_DD_ERASE_EE_ALL = 29,
    PL_WIRE_OP_CONFIG_READ_FROM_EE = 32,
    PL_WIRE_OP_CONFIG_USE_DEFAULTS = 33,
    PL_WIRE_OP_CONFIG_SET = 34,
    PL_WIRE_OP_PHY_READ_DUTY_CYCLE = 48
};

/* The result byte of mac_tx_packet and mac_poll_dl (Remcall's
 * MAC_TX_RETURN_CODE_E has the same values). */
enum PL_WIRE_TX_RESULT {
    PL_WIRE_TX_ERROR = 1,
    PL_WIRE_TX_ACCEPTED = 2,
    PL_WIRE_TX_BUSY = 3,
    PL_WIRE_TX_PAYLOAD_TOO_BIG = 5
};

enum PL_WIRE_LIMIT {
    /* The longest request (opcode and arguments, without its length byte). */
    PL_WIRE_MAX_REQUEST = 254,
    /* The packet size of the board's endpoints, and so the longest notice. */
    PL_WIRE_MAX_PACKET = 64,
    /* The device release word of the oldest firmware the transport accepts. */
    PL_WIRE_MIN_FIRMWARE_RELEASE = 0x0032
};

#endif /* PIPELANE_WIRE_H */
