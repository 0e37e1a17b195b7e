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

from typing import NoReturn, Optional

from ._library import BOARD_ENV, LIBRARY_ENV, LINKTEST_LIBRARY_ENV
from .board import MAX_PAYLOAD, Board, Event, EventKind, TxResult
from .errors import (
    BoardInUse,
    BoardNotFound,
    CallFailed,
    Error,
    PayloadTooBig,
    Refused,
    SelectionUnavailable,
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
    "SelectionUnavailable",
    "TxBusy",
    "TxResult",
    "decode_readback",
    "list_boards",
    "open",
    "readback_request",
]


def open(board: Optional[str] = None, fast: bool = True) -> Board:  # noqa: A001
    """Opens a board and returns it; use it as a context manager.

    ``board`` names the board to open; ``None`` opens the one named by
    ``TRX5590_BOARD``, else the first present. ``fast`` chooses the link's
    fast cadence (calls answered as soon as the board answers) over the
    fixed one of 100 ms steps. A process holds one link of its own; a second
    board opened while one is open runs its link in a helper process of the
    package, with the same methods and exceptions.

    Raises :class:`BoardNotFound`, :class:`BoardInUse`,
    :class:`SelectionUnavailable` (a named board, with a library built
    without board selection) or :class:`CallFailed`.
    """
    if board is not None and not isinstance(board, str):
        raise TypeError(f"board must be a name (str) or None, not {type(board).__name__}")
    if board == "":
        board = None
    if not isinstance(fast, bool):
        raise TypeError(f"fast must be a bool, not {type(fast).__name__}")
    return Board(board, fast)


def list_boards() -> NoReturn:
    """The boards present. Not in this build: the library lists no boards yet.

    Raises :class:`SelectionUnavailable`.
    """
    raise SelectionUnavailable(
        "listing boards needs board selection, which is not available in this build of libremcall"
    )
