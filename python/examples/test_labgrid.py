"""A labgrid test on a TRX5590 board: the environment file names the board,
the driver opens it.

Run with the simulated board (as CI does), from this folder::

    pytest -p trx5590.pytest_plugin --lg-env labgrid-env.yaml test_labgrid.py

With ``--trx-board NAME`` no board is simulated and the one the environment
file names is used.
"""

from __future__ import annotations

from typing import Any, Callable, Iterator

import pytest

import trx5590
from trx5590.labgrid import TRX5590Driver


@pytest.fixture
def board(request: pytest.FixtureRequest, target: Any) -> Iterator[trx5590.Board]:
    """The environment's board, open for the test and closed after it."""
    if request.config.getoption("--trx-board") is None:
        start: Callable[..., Any] = request.getfixturevalue("boardsim")
        # A second board beside the one named, which must not be taken.
        start(serial="AAA_OTHER", peers=["06:echo:loss=0:rssi=-70,0"])
        start(serial="BENCH_TX", peers=["06:echo:loss=0:rssi=-70,0"])
    driver = target.get_driver(TRX5590Driver)
    yield driver.board
    target.deactivate(driver)


def test_firmware_and_eeprom(board: trx5590.Board, request: pytest.FixtureRequest) -> None:
    if request.config.getoption("--trx-board") is None:
        assert board.name == "BENCH_TX"
    assert board.version >> 8 == 0x02
    board.write_eeprom_word(0x40, 0xC0FFEE00)
    assert board.read_eeprom_word(0x40) == 0xC0FFEE00


def test_a_packet_and_its_echo(board: trx5590.Board) -> None:
    assert board.transmit(0x06, b"ping") is trx5590.TxResult.ACCEPTED
    events = list(board.events(timeout=0.5))
    assert [(e.kind, e.payload) for e in events] == [
        (trx5590.EventKind.TX_SUCCEEDED, b""),
        (trx5590.EventKind.RECEIVED, b"ping"),
    ]


def test_deactivating_the_driver_closes_the_board(board: trx5590.Board, target: Any) -> None:
    target.deactivate(target.get_driver(TRX5590Driver, activate=False))
    assert board.closed
    with pytest.raises(trx5590.Error, match="not active"):
        target.get_driver(TRX5590Driver, activate=False).board
