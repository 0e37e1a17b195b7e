"""Scripting the TRX5590 evaluation board from Python.

    import trx5590

    with trx5590.open() as b:
        print(f"firmware 0x{b.version:04x}")
        b.write_eeprom_word(0x40, 0x12345678)
        result = b.transmit(0x06, b"hello")
        for event in b.events(timeout=1.0):
            print(event)
        print(b.link_test(0x06, 100))

A pure-Python package over the suite's C libraries ``libremcall.so.0`` and,
for link tests, ``libtrxlinktest.so.0``, found through the system or through
``TRX5590_LIBRARY`` and ``TRX5590_LINKTEST_LIBRARY`` (paths, for a build
tree; without the second, a libtrxlinktest beside the first). Every failure is an exception derived from :class:`Error`; nothing
returns a stand-in value and nothing is written to standard error.
"""

from __future__ import annotations

from typing import List, Optional

from ._library import BOARD_ENV, LIBRARY_ENV, LINKTEST_LIBRARY_ENV, BoardInfo, library
from .board import MAX_PAYLOAD, Board, Event, EventKind, TxResult
from .errors import (
    BoardInUse,
    BoardNotFound,
    CallFailed,
    Error,
    PayloadTooBig,
    Refused,
    TxBusy,
)
from .linktest import Interval, LinkTestPacket, LinkTestResult, RssiStats
from .readback import Readback, decode_readback, readback_request

__all__ = [
    "BOARD_ENV",
    "LIBRARY_ENV",
    "LINKTEST_LIBRARY_ENV",
    "MAX_PAYLOAD",
    "Board",
    "BoardInfo",
    "BoardInUse",
    "BoardNotFound",
    "CallFailed",
    "Error",
    "Event",
    "EventKind",
    "Interval",
    "LinkTestPacket",
    "LinkTestResult",
    "PayloadTooBig",
    "Readback",
    "Refused",
    "RssiStats",
    "TxBusy",
    "TxResult",
    "decode_readback",
    "list_boards",
    "open",
    "readback_request",
]


def open(board: Optional[str] = None, fast: bool = True) -> Board:  # noqa: A001
    """Opens a board and returns it; use it as a context manager.

    ``board`` names the board to open (its ``name`` as :func:`list_boards`
    gives it: a serial, or a place); ``None`` opens the one named by
    ``TRX5590_BOARD``, else the first present (real boards before simulated
    ones). ``fast`` chooses the link's
    fast cadence (calls answered as soon as the board answers) over the
    fixed one of 100 ms steps. A process holds one link of its own; a second
    board opened while one is open runs its link in a helper process of the
    package, with the same methods and exceptions.

    Raises :class:`BoardNotFound` (its text names the board and those
    present), :class:`BoardInUse` or :class:`CallFailed`.
    """
    if board is not None and not isinstance(board, str):
        raise TypeError(f"board must be a name (str) or None, not {type(board).__name__}")
    if board == "":
        board = None
    if not isinstance(fast, bool):
        raise TypeError(f"fast must be a bool, not {type(fast).__name__}")
    return Board(board, fast)


def list_boards() -> List[BoardInfo]:
    """The boards present now, real ones first (the first is the one
    :func:`open` takes without a name), each a :class:`BoardInfo` (name,
    serial, place, release, simulated, in_use).

    Blocks about a second for each board that does not answer.
    """
    return library().list_boards()
