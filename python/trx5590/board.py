"""A TRX5590 target board: its remote operations as methods, its events as an iterator."""

from __future__ import annotations

import collections
import enum
import threading
import time
from dataclasses import dataclass
from typing import Any, Deque, Dict, Iterator, Optional, Union

from ._library import BoardInfo, LinkTaken, LocalLink, RawEvent
from .errors import CallFailed, Error, PayloadTooBig, Refused, TxBusy
from .linktest import LinkTestResult
from .readback import Readback

Bytes = Union[bytes, bytearray, memoryview]

# The largest payload a transmit request carries: 254 request bytes less the
# opcode, address, flag and length.
MAX_PAYLOAD = 250
# The largest configuration block: 254 less the opcode and the 16-bit length.
MAX_CONFIG_BLOCK = 251
# A link test's limits that its settings' types already bound (the engine
# says the others, in its own words).
MAX_LINK_TEST_COUNT = 1000000
MAX_LINK_TEST_INTERVAL_S = 3600.0
# Events a script has not taken yet; beyond it the oldest are dropped (and
# counted), so that the link's polling thread never waits for a script.
MAX_QUEUED_EVENTS = 10000


class _Passthrough(enum.IntEnum):
    """An IntEnum that keeps a value outside its names, as the library does."""

    @classmethod
    def _missing_(cls, value: object) -> Any:
        if not isinstance(value, int):
            return None
        member = int.__new__(cls, value)
        member._name_ = f"UNKNOWN_{value}"
        member._value_ = value
        return member


class TxResult(_Passthrough):
    """What the board's MAC answers to a transmit (``MAC_TX_RETURN_CODE_E``)."""

    ERROR = 1
    ACCEPTED = 2
    BUSY = 3
    PAYLOAD_TOO_BIG = 5


class EventKind(_Passthrough):
    """The kind of a MAC event (``MAC_CALLBACK_T.event_kind``)."""

    TX_FAILED = 1
    TX_SUCCEEDED = 2
    RECEIVED = 3


@dataclass(frozen=True)
class Event:
    """One event from the board; ``time_ns`` is the host's monotonic clock at its arrival."""

    kind: EventKind
    peer: int
    rssi: int
    payload: bytes
    time_ns: int


class _EventQueue:
    def __init__(self) -> None:
        self._events: Deque[Event] = collections.deque()
        self._ready = threading.Condition()
        self._closed = False
        self.dropped = 0

    def put(self, raw: RawEvent) -> None:
        kind, peer, rssi, payload, time_ns = raw
        event = Event(EventKind(kind), peer, rssi, bytes(payload), time_ns)
        with self._ready:
            if len(self._events) >= MAX_QUEUED_EVENTS:
                self._events.popleft()
                self.dropped += 1
            self._events.append(event)
            self._ready.notify_all()

    def get(self, timeout: Optional[float]) -> Optional[Event]:
        deadline = None if timeout is None else time.monotonic() + timeout
        with self._ready:
            while not self._events:
                if self._closed:
                    return None
                left = None if deadline is None else deadline - time.monotonic()
                if left is not None and left <= 0:
                    return None
                self._ready.wait(left)
            return self._events.popleft()

    def close(self) -> None:
        with self._ready:
            self._closed = True
            self._ready.notify_all()


def _int(name: str, value: Any, top: int) -> int:
    if not isinstance(value, int) or isinstance(value, bool):
        raise TypeError(f"{name} must be an int, not {type(value).__name__}")
    if not 0 <= value <= top:
        raise ValueError(f"{name} must be 0..0x{top:X}, not {value}")
    return value


def _bool(name: str, value: Any) -> bool:
    if not isinstance(value, (bool, int)):
        raise TypeError(f"{name} must be a bool, not {type(value).__name__}")
    return bool(value)


def _data(name: str, value: Any, top: int) -> bytes:
    if not isinstance(value, (bytes, bytearray, memoryview)):
        raise TypeError(f"{name} must be bytes, not {type(value).__name__}")
    data = bytes(value)
    if len(data) > top:
        raise ValueError(f"{name} holds {len(data)} bytes; at most {top} fit one request")
    return data


class Board:
    """An open board. Make one with :func:`trx5590.open`; close it (or leave
    its ``with`` block) to shut the link down.

    Every method is one remote call that blocks until the board answers (a
    few milliseconds at the fast cadence, 200 ms at the fixed one, about
    10 s at most) and raises :class:`~trx5590.CallFailed` when the call was
    not carried out. Threads may share a board; their calls take turns.
    """

    def __init__(self, board: Optional[str] = None, fast: bool = True) -> None:
        self.fast = fast
        self._queue = _EventQueue()
        self._link: Any
        try:
            self._link = LocalLink(board, fast, self._queue)
            self.in_helper = False
        except LinkTaken:
            from ._helper import HelperLink

            self._link = HelperLink(board, fast, self._queue)
            self.in_helper = True
        # The board the link opened, as list_boards() gives it.
        self.info: BoardInfo = self._link.info
        self.name = self.info.name
        self._closed = False
        self._close_lock = threading.Lock()

    # --- lifetime --------------------------------------------------------------

    def close(self) -> None:
        """Shuts the link down; the events iterator ends. Idempotent."""
        with self._close_lock:
            if self._closed:
                return
            self._closed = True
        try:
            self._link.close()
        finally:
            self._queue.close()

    @property
    def closed(self) -> bool:
        return self._closed

    def __enter__(self) -> "Board":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __repr__(self) -> str:
        where = " in a helper process" if getattr(self, "in_helper", False) else ""
        state = "closed" if self._closed else "open"
        return f"<trx5590.Board {self.name or '(unnamed)'} {state}{where}>"

    def _call(self, operation: str, *args: Any) -> Any:
        if self._closed:
            raise Error("the board is closed")
        return self._link.call(operation, *args)

    # --- MAC ---------------------------------------------------------------------

    @property
    def version(self) -> int:
        """The firmware's version word: RPC version in the high byte, MAC version in the low."""
        result: int = self._call("mac_get_sw_version")
        return result

    def transmit(
        self, dest: int, payload: Bytes, ack: bool = True, raise_on_busy: bool = False
    ) -> TxResult:
        """Queues a packet for ``dest``; the MAC's answer. Its outcome comes later as an event.

        With ``raise_on_busy``, BUSY raises :class:`TxBusy` and
        PAYLOAD_TOO_BIG :class:`PayloadTooBig` instead of being returned.
        """
        dest = _int("dest", dest, 0xFF)
        data = _data("payload", payload, MAX_PAYLOAD)
        ack = _bool("ack", ack)
        result = TxResult(self._call("mac_tx_packet", dest, ack, data))
        if raise_on_busy and result == TxResult.BUSY:
            raise TxBusy(f"the board is busy: packet to 0x{dest:02x} not taken")
        if raise_on_busy and result == TxResult.PAYLOAD_TOO_BIG:
            raise PayloadTooBig(f"the board does not take {len(data)} payload bytes")
        return result

    def purge_packet(self, dest: int) -> None:
        """Removes the packet queued for ``dest``.

        Raises :class:`Refused` when the board reports failure.
        """
        if self._call("mac_purge_packet", _int("dest", dest, 0xFF)) != 0:
            raise Refused("mac_purge_packet")

    def mac_initialise(self) -> None:
        """Starts the board's MAC; :class:`Refused` when the board reports failure."""
        if self._call("mac_initialise") != 0:
            raise Refused("mac_initialise")

    def mac_close(self) -> None:
        """Stops the board's MAC."""
        self._call("mac_close")

    @property
    def duty_cycle(self) -> int:
        """The transmit duty-cycle counter (Airbench shows it divided by 648 as a percentage)."""
        result: int = self._call("phy_read_duty_cycle")
        return result

    def events(self, timeout: Optional[float] = None) -> Iterator[Event]:
        """The board's events in order of arrival.

        The iterator ends when ``timeout`` seconds pass without an event
        (``None``: it waits as long as the board is open) or when the board
        is closed. Events wait in a queue until taken; at most
        ``MAX_QUEUED_EVENTS``, beyond which the oldest are dropped and
        counted in ``events_dropped``.
        """
        if timeout is not None and (
            not isinstance(timeout, (int, float)) or isinstance(timeout, bool)
        ):
            raise TypeError(f"timeout must be a number of seconds, not {type(timeout).__name__}")
        if timeout is not None and timeout < 0:
            raise ValueError(f"timeout must not be negative, not {timeout}")
        while True:
            event = self._queue.get(timeout)
            if event is None:
                return
            yield event

    def link_test(
        self,
        dest: int,
        count: int,
        interval: Optional[float] = None,
        ack: bool = True,
        payload_len: int = 16,
    ) -> LinkTestResult:
        """Runs Airbench's link test: ``count`` packets to ``dest``, one every
        ``interval`` seconds, and returns their outcome.

        ``interval`` is a whole number of milliseconds in seconds; ``None``
        is the shortest the link carries (1 ms at the fast cadence, 300 ms
        at the fixed one), and a shorter one is refused. Acknowledged
        packets (``ack``) count as lost by their transmit result, others by
        their echo. Each payload is ``payload_len`` bytes (4 to 250), the
        first four the packet's sequence number. The engine, its rules and
        numbers are those of Airbench and trxlinktest.

        Blocks until every packet has its outcome. Other threads may call the
        board meanwhile (their calls go between the packets); one test at a
        time runs on a board. The test's events also reach :meth:`events`.
        Raises TypeError or ValueError (with the engine's words) for
        settings it cannot run, before anything is sent; :class:`Error`
        while another test runs on the board;
        :class:`CallFailed` when a packet's call failed and :class:`Refused`
        when the board refused a packet (either ends the test; the
        exception's ``result`` is the result up to then).
        """
        settings: Dict[str, Any] = {
            "destination": _int("dest", dest, 0xFF),
            "acknowledged": _bool("ack", ack),
            "payload_length": _int("payload_len", payload_len, MAX_PAYLOAD),
        }
        count = _int("count", count, MAX_LINK_TEST_COUNT)
        if count == 0:
            raise ValueError("count must be at least 1")
        settings["count"] = count
        if interval is not None:
            if not isinstance(interval, (int, float)) or isinstance(interval, bool):
                raise TypeError(f"interval must be seconds or None, not {type(interval).__name__}")
            if not 0 < interval <= MAX_LINK_TEST_INTERVAL_S:
                raise ValueError(
                    f"interval must be more than 0 and at most {MAX_LINK_TEST_INTERVAL_S:.0f} s, "
                    f"not {interval}"
                )
            ms = round(interval * 1000)
            if ms == 0 or abs(ms - interval * 1000) > 1e-6:
                raise ValueError(f"interval must be a whole number of milliseconds, not {interval}")
            settings["interval_ms"] = ms
        if self._closed:
            raise Error("the board is closed")
        raw, failure = self._link.link_test(settings)
        result = LinkTestResult.from_json(raw)
        # Ended early, as trxlinktest's exit status 1 says: a failed call or
        # a refusal.
        reason = result.end_reason
        if reason.startswith("a call to the board failed"):
            code, message = failure if failure else (None, "the board's return value was short")
            failed = CallFailed("mac_tx_packet", code, message)
            failed.result = result
            raise failed
        if result.counters.get("refused"):
            refused = Refused("mac_tx_packet", reason)
            refused.result = result
            raise refused
        return result

    @property
    def events_dropped(self) -> int:
        """Events dropped because the queue was full."""
        return self._queue.dropped

    # --- chip ----------------------------------------------------------------------

    def write_register(self, word: int) -> None:
        """Writes one 32-bit register word (its bits 0-3 name the register) to the chip."""
        self._call("dd_write_5590_reg", _int("word", word, 0xFFFFFFFF))

    def readback(self, control: int) -> Readback:
        """Reads the chip's readback word for a request byte (see :func:`readback_request`);
        ``str()`` of the result is the text Synthdesk's readback dialog shows."""
        control = _int("control", control, 0xFF)
        return Readback(control, self._call("dd_read_5590_reg", control))

    def chip_select(self, on: bool) -> None:
        """Selects (True) or releases the chip."""
        self._call("dd_trx5590_chip_sel", _bool("on", on))

    # --- EEPROM ----------------------------------------------------------------------

    def read_eeprom_word(self, addr: int) -> int:
        """The 32-bit word at a byte address of the EEPROM."""
        result: int = self._call("dd_read_ee_word", _int("addr", addr, 0xFFFF))
        return result

    def write_eeprom_word(self, addr: int, value: int) -> None:
        """Writes a 32-bit word at a byte address of the EEPROM."""
        self._call(
            "dd_write_ee_word", _int("addr", addr, 0xFFFF), _int("value", value, 0xFFFFFFFF)
        )

    def read_eeprom_byte(self, addr: int) -> int:
        """The byte at a byte address of the EEPROM."""
        result: int = self._call("dd_read_ee_byte", _int("addr", addr, 0xFFFF))
        return result

    def write_eeprom_byte(self, addr: int, value: int) -> None:
        """Writes a byte at a byte address of the EEPROM."""
        self._call("dd_write_ee_byte", _int("addr", addr, 0xFFFF), _int("value", value, 0xFF))

    def erase_eeprom_page(self, addr: int) -> None:
        """Erases the EEPROM page that holds a byte address."""
        self._call("dd_erase_ee_page", _int("addr", addr, 0xFFFF))

    def erase_eeprom(self) -> None:
        """Erases the whole EEPROM."""
        self._call("dd_erase_ee_all")

    # --- stored protocol configuration -------------------------------------------------

    def load_config_from_eeprom(self) -> None:
        """Makes the board load its protocol configuration from its EEPROM."""
        self._call("config_read_from_ee")

    def use_default_config(self) -> None:
        """Makes the board use its built-in protocol configuration."""
        self._call("config_use_defaults")

    def set_config(self, block: Bytes) -> None:
        """Hands the board a configuration block; :class:`Refused` when it reports failure."""
        if self._call("config_set", _data("block", block, MAX_CONFIG_BLOCK)) != 0:
            raise Refused("config_set")
