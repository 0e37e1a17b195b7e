"""ctypes bindings of libremcall.so.0 and the in-process link to one board.

The C libraries hold one link per process; this module owns it. Every call
into the library is made under one lock, so threads of a script take turns.
Reports the library would show as boxes come to a handler instead and
become exceptions; events arrive on the link's polling thread and are only
copied into the open board's queue there (and handed to a running link
test).

Link tests run on the suite's link test engine, libtrxlinktest.so.0 (the
one of Airbench and trxlinktest), loaded beside libremcall when present.
"""

from __future__ import annotations

import atexit
import ctypes
import json
import os
import threading
import time
from dataclasses import dataclass
from pathlib import Path
from typing import Any, Callable, Dict, List, Optional, Protocol, Tuple

from .errors import BoardInUse, BoardNotFound, CallFailed, Error

LIBRARY_ENV = "TRX5590_LIBRARY"
LINKTEST_LIBRARY_ENV = "TRX5590_LINKTEST_LIBRARY"
BOARD_ENV = "TRX5590_BOARD"
_DEFAULT_LIBRARY = "libremcall.so.0"
_DEFAULT_LINKTEST_LIBRARY = "libtrxlinktest.so.0"

# How long a link test's stepping thread leaves the library to others
# between two packet calls, at most (the engine returns sooner when a packet
# is due or an event came).
_LINK_TEST_WAIT_MS = 50
_LINK_TEST_RUNNING = "a link test is running on this board already"

# PL_USB_ERRCODE values the package tells apart.
PL_USB_DEVICE_NOT_FOUND = 1
PL_USB_IN_USE = 11
PL_USB_BOARD_NOT_FOUND = 16

_BOARD_TEXT_SIZE = 128  # PL_USB_BOARD_TEXT_SIZE


class _MacCallback(ctypes.Structure):
    _fields_ = [
        ("event_kind", ctypes.c_int32),
        ("peer_address", ctypes.c_uint8),
        ("rssi_dbm", ctypes.c_int8),
        ("payload_length", ctypes.c_uint8),
        ("payload", ctypes.POINTER(ctypes.c_uint8)),
    ]


class _Report(ctypes.Structure):
    _fields_ = [
        ("title", ctypes.c_char_p),
        ("text", ctypes.c_char_p),
        ("message", ctypes.c_char_p),
        ("code", ctypes.c_int),
    ]


class _BoardInfo(ctypes.Structure):
    _fields_ = [
        ("name", ctypes.c_char * _BOARD_TEXT_SIZE),
        ("serial", ctypes.c_char * _BOARD_TEXT_SIZE),
        ("place", ctypes.c_char * _BOARD_TEXT_SIZE),
        ("release", ctypes.c_uint16),
        ("simulated", ctypes.c_int32),
        ("in_use", ctypes.c_int32),
    ]


@dataclass(frozen=True)
class BoardInfo:
    """A board present: ``name`` selects it (its serial, or its place when it
    has none or shares it), ``place`` says where it is ("usb:1-4.2",
    "sim:NAME"), ``release`` is its device release word (the firmware's
    version), ``in_use`` whether another program has it open."""

    name: str
    serial: str
    place: str
    release: int
    simulated: bool
    in_use: bool

    @classmethod
    def _from(cls, raw: _BoardInfo) -> "BoardInfo":
        return cls(
            _text(raw.name),
            _text(raw.serial),
            _text(raw.place),
            int(raw.release),
            bool(raw.simulated),
            bool(raw.in_use),
        )


_EVENT_CALLBACK = ctypes.CFUNCTYPE(None, ctypes.POINTER(_MacCallback))
_REPORT_HANDLER = ctypes.CFUNCTYPE(None, ctypes.POINTER(_Report), ctypes.c_void_p)

# (kind, peer, rssi, payload, time_ns), as the polling thread copied it.
RawEvent = Tuple[int, int, int, bytes, int]


class EventSink(Protocol):
    def put(self, event: RawEvent) -> None: ...


def _text(raw: Optional[bytes]) -> str:
    return raw.decode("utf-8", "replace") if raw else ""


class LinkTaken(Error):
    """This process holds its one link already."""


def _linktest_path(remcall_path: str) -> str:
    """TRX5590_LINKTEST_LIBRARY, else the one beside a libremcall named by
    TRX5590_LIBRARY (a build tree has both in one folder), else the system's."""
    named = os.environ.get(LINKTEST_LIBRARY_ENV)
    if named:
        return named
    if os.environ.get(LIBRARY_ENV):
        beside = Path(remcall_path).parent / _DEFAULT_LINKTEST_LIBRARY
        if beside.is_file():
            return str(beside)
    return _DEFAULT_LINKTEST_LIBRARY


def _load_linktest(path: str) -> ctypes.CDLL:
    dll = ctypes.CDLL(path)
    i32, text, handle = ctypes.c_int, ctypes.c_char_p, ctypes.c_void_p
    table: Dict[str, Any] = {
        "trxlinktest_use_cadence": (i32, [i32, ctypes.c_char_p, ctypes.c_size_t]),
        "trxlinktest_min_interval_ms": (i32, []),
        "trxlinktest_new": (handle, []),
        "trxlinktest_free": (None, [handle]),
        "trxlinktest_start": (i32, [handle, text, ctypes.c_char_p, ctypes.c_size_t]),
        "trxlinktest_event": (None, [handle, ctypes.POINTER(_MacCallback)]),
        "trxlinktest_send": (i32, [handle]),
        "trxlinktest_wait": (None, [handle, i32]),
        "trxlinktest_stop": (None, [handle]),
        # A malloc'd text, kept as an address to give back.
        "trxlinktest_result_json": (ctypes.c_void_p, [handle, text, text]),
        "trxlinktest_free_text": (None, [ctypes.c_void_p]),
    }
    for name, (restype, argtypes) in table.items():
        function = getattr(dll, name)
        function.restype = restype
        function.argtypes = argtypes
    return dll


class _Library:
    """The loaded library; one per process."""

    def __init__(self, path: str) -> None:
        try:
            dll = ctypes.CDLL(path)
        except OSError as e:
            raise Error(f"cannot load {path}: {e} (set {LIBRARY_ENV} to its path)") from e
        if not hasattr(dll, "rpc_set_report_handler"):
            raise Error(f"{path} is too old: it has no rpc_set_report_handler")
        self.path = path
        self.dll = dll
        self.lock = threading.Lock()  # one caller at a time in the library
        self._reports = threading.local()
        self._sink: Optional[EventSink] = None
        self.link_open = False
        self._declare(dll)
        # After libremcall, whose copy it then uses; a script that runs no
        # link test needs none.
        self.linktest: Optional[ctypes.CDLL] = None
        self.linktest_error = ""
        linktest_path = _linktest_path(path)
        try:
            self.linktest = _load_linktest(linktest_path)
        except (OSError, AttributeError) as e:
            self.linktest_error = f"cannot load {linktest_path}: {e}"
        # The running link test that events go to, and the lock that keeps
        # it from being freed under the polling thread.
        self._feed_lock = threading.Lock()
        self._feed: Optional[int] = None
        # Kept referenced for as long as the library may call them.
        self._report_handler = _REPORT_HANDLER(self._on_report)
        self._event_callback = _EVENT_CALLBACK(self._on_event)
        dll.rpc_set_report_handler(self._report_handler, None)
        # A link left open at exit would call into an interpreter going away.
        atexit.register(self.close)

    @staticmethod
    def _declare(dll: ctypes.CDLL) -> None:
        u8, u16, u32, i32 = ctypes.c_uint8, ctypes.c_uint16, ctypes.c_uint32, ctypes.c_int
        p8 = ctypes.POINTER(ctypes.c_uint8)
        table: Dict[str, Any] = {
            "rpc_set_report_handler": (None, [_REPORT_HANDLER, ctypes.c_void_p]),
            "rpc_initialise": (i32, [ctypes.c_void_p, _EVENT_CALLBACK]),
            "rpc_shutdown": (i32, []),
            "rpc_last_call_ok": (i32, []),
            "PlUsbSetCadence": (i32, [i32]),
            "PlUsbSelectBoard": (i32, [ctypes.c_char_p]),
            "PlUsbListBoards": (i32, [ctypes.POINTER(_BoardInfo), i32]),
            "PlUsbGetBoard": (i32, [ctypes.POINTER(_BoardInfo)]),
            "mac_get_sw_version": (u16, []),
            "mac_tx_packet": (i32, [u8, i32, u8, p8]),
            "mac_initialise": (i32, []),
            "mac_close": (None, []),
            "mac_purge_packet": (i32, [u8]),
            # TRX5590_REG_T is a 4-byte union of the word: returned as the word.
            "dd_read_5590_reg": (u32, [u8]),
            "dd_write_5590_reg": (None, [p8]),
            "dd_trx5590_chip_sel": (None, [i32]),
            "dd_read_ee_byte": (u8, [u16]),
            "dd_write_ee_byte": (None, [u16, u8]),
            "dd_read_ee_word": (u32, [u16]),
            "dd_write_ee_word": (None, [u16, u32]),
            "dd_erase_ee_page": (None, [u16]),
            "dd_erase_ee_all": (None, []),
            "config_read_from_ee": (None, []),
            "config_use_defaults": (None, []),
            "config_set": (i32, [u16, p8]),
            "phy_read_duty_cycle": (u16, []),
        }
        for name, (restype, argtypes) in table.items():
            function = getattr(dll, name)
            function.restype = restype
            function.argtypes = argtypes

    # --- called by the library, on its threads ---------------------------

    def _on_report(self, report: Any, _context: Any) -> None:
        try:
            r = report.contents
            reports = getattr(self._reports, "list", None)
            if reports is not None:
                reports.append((r.code, _text(r.message), _text(r.title)))
        except Exception:  # nothing may escape into the C library
            pass

    def _on_event(self, event: Any) -> None:
        try:
            arrived = time.monotonic_ns()
            e = event.contents
            payload = ctypes.string_at(e.payload, e.payload_length) if e.payload else b""
            sink = self._sink
            if sink is not None:
                sink.put((e.event_kind, e.peer_address, e.rssi_dbm, payload, arrived))
            with self._feed_lock:
                if self._feed is not None and self.linktest is not None:
                    self.linktest.trxlinktest_event(self._feed, event)
        except Exception:
            pass

    # --- under the lock ------------------------------------------------------

    def _collect(self) -> List[Any]:
        reports: List[Any] = []
        self._reports.list = reports
        return reports

    def list_boards(self) -> List[BoardInfo]:
        """The boards present now, real ones first (the order the first is taken in)."""
        # The transport takes any thread here; no lock, as a board that does
        # not answer holds the listing for about a second.
        while True:
            count = int(self.dll.PlUsbListBoards(None, 0))
            raw = (_BoardInfo * max(count, 1))()
            got = int(self.dll.PlUsbListBoards(raw, count))
            if got <= count:  # else one came meanwhile: again, with room for it
                return [BoardInfo._from(raw[i]) for i in range(got)]

    def open(self, board: Optional[str], fast: bool, sink: EventSink) -> BoardInfo:
        """Opens the link to the board named (else TRX5590_BOARD's, else the
        first present); its record. Raises BoardNotFound, BoardInUse or
        CallFailed."""
        with self.lock:
            if self.link_open:
                raise LinkTaken("this process has a board open already")
            # Named each time: an earlier open's name must not stick.
            name = board or os.environ.get(BOARD_ENV) or None
            reports = self._collect()
            self.dll.PlUsbSelectBoard(name.encode() if name else None)
            # Through the engine when it is there: the interval's bound
            # follows the cadence.
            if self.linktest is not None:
                self.linktest.trxlinktest_use_cadence(1 if fast else 0, None, 0)
            else:
                self.dll.PlUsbSetCadence(1 if fast else 0)
            self._sink = sink
            if self.dll.rpc_initialise(None, self._event_callback):
                self.link_open = True
                info = _BoardInfo()
                if self.dll.PlUsbGetBoard(ctypes.byref(info)) == 0:
                    return BoardInfo._from(info)
                return BoardInfo(name or "", "", "", 0, False, False)
            self._sink = None
            # A failed open may keep the single-user lock; give it back.
            self.dll.rpc_shutdown()
            # The open's own report, not one of the shutdown after it.
            failed = [r for r in reports if r[0] != 0]
            code, message = (failed[0][0], failed[0][1]) if failed else (None, "")
        if code == PL_USB_BOARD_NOT_FOUND:
            raise BoardNotFound(message)
        if code == PL_USB_DEVICE_NOT_FOUND:
            raise BoardNotFound(f"The board is not present: {message}")
        if code == PL_USB_IN_USE:
            if name is None:
                # The board it would have opened: the first present.
                present = self.list_boards()
                name = present[0].name if present else None
            which = f"The board {name}" if name else "The board"
            raise BoardInUse(f"{which} is in use by another program: {message}")
        raise CallFailed("rpc_initialise", code, message)

    def close(self) -> None:
        with self.lock:
            if not self.link_open:
                return
            self.link_open = False
            self._collect()
            self.dll.rpc_shutdown()
            self._sink = None

    def call(self, operation: str, *args: Any) -> Any:
        """One remote operation by its library name; its raw result."""
        with self.lock:
            if not self.link_open:
                raise Error("the board is closed")
            reports = self._collect()
            result = _OPERATIONS[operation](self.dll, *args)
            if not self.dll.rpc_last_call_ok():
                failed = [r for r in reports if r[0] != 0]
                if failed:
                    raise CallFailed(operation, failed[0][0], failed[0][1])
                raise CallFailed(operation, None, "the board's return value was short")
            return result

    def link_test(
        self, settings: Dict[str, Any], alive: Optional[Callable[[], None]] = None
    ) -> Tuple[Dict[str, Any], Optional[Tuple[int, str]]]:
        """Runs a link test to its end on the open link.

        Returns the engine's result (trxlinktest's JSON object) and the
        first failed call's (code, message), if any. Raises ValueError with
        the engine's words for settings it refuses, before anything is
        sent. Other threads may call the board between the test's packets;
        ``alive`` is called between them too.
        """
        lt = self.linktest
        if lt is None:
            raise Error(
                f"link tests need libtrxlinktest.so.0: {self.linktest_error} "
                f"(install libtrxlinktest0, or set {LINKTEST_LIBRARY_ENV} to its path)"
            )
        handle = lt.trxlinktest_new()
        if not handle:
            raise MemoryError("no memory for a link test")
        failure: Optional[Tuple[int, str]] = None
        try:
            with self.lock:
                if not self.link_open:
                    raise Error("the board is closed")
                started = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())
                with self._feed_lock:
                    # The events go to one test: a second would take the
                    # first one's results.
                    if self._feed is not None:
                        raise Error(_LINK_TEST_RUNNING)
                    self._feed = handle
                why = ctypes.create_string_buffer(512)
                if not lt.trxlinktest_start(handle, json.dumps(settings).encode(), why, len(why)):
                    raise ValueError(_text(why.value))
            while True:
                with self.lock:
                    if not self.link_open:
                        raise Error("the board was closed during the link test")
                    reports = self._collect()
                    ended = lt.trxlinktest_send(handle)
                    failed = [r for r in reports if r[0] != 0]
                    if failed and failure is None:
                        failure = (failed[0][0], failed[0][1])
                if ended:
                    break
                if alive is not None:
                    alive()
                lt.trxlinktest_wait(handle, _LINK_TEST_WAIT_MS)
            text = lt.trxlinktest_result_json(handle, started.encode(), None)
            if not text:
                raise MemoryError("no memory for the link test's result")
            try:
                result: Dict[str, Any] = json.loads(ctypes.string_at(text).decode())
            finally:
                lt.trxlinktest_free_text(text)
            return result, failure
        finally:
            # Nothing more is sent (an interrupted test ends here too).
            with self._feed_lock:
                if self._feed == handle:
                    self._feed = None
            lt.trxlinktest_free(handle)


def _bytes(data: bytes) -> Any:
    return (ctypes.c_uint8 * max(len(data), 1)).from_buffer_copy(data or b"\0")


# Each operation as the library takes it: plain ints and bytes in, plain
# ints out, so that the helper process can carry them too.
_OPERATIONS: Dict[str, Callable[..., Any]] = {
    "mac_get_sw_version": lambda d: int(d.mac_get_sw_version()),
    "mac_tx_packet": lambda d, dest, ack, payload: int(
        d.mac_tx_packet(dest, 1 if ack else 0, len(payload), _bytes(payload))
    ),
    "mac_initialise": lambda d: int(d.mac_initialise()),
    "mac_close": lambda d: d.mac_close(),
    "mac_purge_packet": lambda d, dest: int(d.mac_purge_packet(dest)),
    "dd_read_5590_reg": lambda d, control: int(d.dd_read_5590_reg(control)),
    "dd_write_5590_reg": lambda d, word: d.dd_write_5590_reg(_bytes(word.to_bytes(4, "big"))),
    "dd_trx5590_chip_sel": lambda d, on: d.dd_trx5590_chip_sel(1 if on else 0),
    "dd_read_ee_byte": lambda d, address: int(d.dd_read_ee_byte(address)),
    "dd_write_ee_byte": lambda d, address, value: d.dd_write_ee_byte(address, value),
    "dd_read_ee_word": lambda d, address: int(d.dd_read_ee_word(address)),
    "dd_write_ee_word": lambda d, address, value: d.dd_write_ee_word(address, value),
    "dd_erase_ee_page": lambda d, page: d.dd_erase_ee_page(page),
    "dd_erase_ee_all": lambda d: d.dd_erase_ee_all(),
    "config_read_from_ee": lambda d: d.config_read_from_ee(),
    "config_use_defaults": lambda d: d.config_use_defaults(),
    "config_set": lambda d, block: int(d.config_set(len(block), _bytes(block))),
    "phy_read_duty_cycle": lambda d: int(d.phy_read_duty_cycle()),
}

_instance: Optional[_Library] = None
_instance_lock = threading.Lock()


def library() -> _Library:
    """The process's library, loaded at first use from TRX5590_LIBRARY or the system."""
    global _instance
    with _instance_lock:
        if _instance is None:
            _instance = _Library(os.environ.get(LIBRARY_ENV) or _DEFAULT_LIBRARY)
        return _instance


class LocalLink:
    """The process's own link to a board; ``info`` is the board's record."""

    def __init__(self, board: Optional[str], fast: bool, sink: EventSink) -> None:
        self._library = library()
        self.info = self._library.open(board, fast, sink)

    def call(self, operation: str, *args: Any) -> Any:
        return self._library.call(operation, *args)

    def link_test(
        self, settings: Dict[str, Any], alive: Optional[Callable[[], None]] = None
    ) -> Tuple[Dict[str, Any], Optional[Tuple[int, str]]]:
        return self._library.link_test(settings, alive)

    def close(self) -> None:
        self._library.close()
