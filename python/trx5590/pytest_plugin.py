"""pytest fixtures for the TRX5590 board.

Registered through the ``pytest11`` entry point when the package is
installed; from a source tree, ``-p trx5590.pytest_plugin``.

- ``boardsim``: a factory, ``boardsim(serial=None, seed=None,
  peers=["06:echo:loss=0.1:rssi=-72,4"], release=None)``, that starts a
  simulated board in a private runtime folder (the fixture sets
  ``XDG_RUNTIME_DIR`` for the test) and stops it at teardown.
- ``trx_board``: an open :class:`trx5590.Board` on a fresh simulated board,
  or on the real board named by ``--trx-board NAME``.
"""

from __future__ import annotations

import shutil
import tempfile
from typing import Callable, Iterator, List, Optional, Sequence

import pytest

import trx5590

from .boardsim import BoardSim

DEFAULT_PEERS = ("06:echo:loss=0.1:rssi=-72,4",)

BoardSimFactory = Callable[..., BoardSim]


def pytest_addoption(parser: pytest.Parser) -> None:
    group = parser.getgroup("trx5590")
    group.addoption(
        "--trx-board",
        metavar="NAME",
        default=None,
        help="run trx_board tests on the real board NAME instead of a simulated one",
    )


@pytest.fixture(scope="session")
def trx_session_runtime_dir() -> Iterator[str]:
    """The private runtime folder of the session.

    One for the whole session rather than one per test: the library takes
    the folder of its single-user lock when it is loaded, once per process
    (the package loads it at the first open, so after this fixture).
    """
    # Short, under /tmp: socket paths must stay within 108 bytes.
    path = tempfile.mkdtemp(prefix="trx-")
    yield path
    shutil.rmtree(path, ignore_errors=True)


@pytest.fixture
def trx_runtime_dir(trx_session_runtime_dir: str, monkeypatch: pytest.MonkeyPatch) -> str:
    """The private runtime folder, set as XDG_RUNTIME_DIR for the test."""
    monkeypatch.setenv("XDG_RUNTIME_DIR", trx_session_runtime_dir)
    return trx_session_runtime_dir


@pytest.fixture
def boardsim(trx_runtime_dir: str) -> Iterator[BoardSimFactory]:
    """Starts simulated boards for the test; stops them at its end."""
    started: List[BoardSim] = []

    def start(
        serial: Optional[str] = None,
        seed: Optional[int] = None,
        peers: Sequence[str] = DEFAULT_PEERS,
        release: Optional[int] = None,
    ) -> BoardSim:
        sim = BoardSim(trx_runtime_dir, serial=serial, seed=seed, peers=peers, release=release)
        started.append(sim)
        return sim

    yield start
    for sim in reversed(started):
        sim.stop()


@pytest.fixture
def trx_board(request: pytest.FixtureRequest) -> Iterator[trx5590.Board]:
    """An open board: the real one named by --trx-board, else a fresh simulated one."""
    name = request.config.getoption("--trx-board")
    if name is None:
        request.getfixturevalue("boardsim")()
    with trx5590.open(name) as board:
        yield board
