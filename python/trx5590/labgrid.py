"""labgrid resource and driver for a TRX5590 board.

List the module under ``imports`` of a labgrid environment file; the
resource names the board and the driver opens it when activated::

    targets:
      main:
        resources:
          TRX5590Board:
            serial: "BENCH_TX"   # leave out for the first board present
        drivers:
          TRX5590Driver: {}
    imports:
      - trx5590.labgrid

A test then takes the open :class:`trx5590.Board` from the driver::

    def test_version(target):
        board = target.get_driver("TRX5590Driver").board
        assert board.version >> 8 == 0x02

``serial`` is the board's name as ``python3 -m trx5590 list`` shows it
(its USB serial, or boardsim's ``--serial``); a board not present makes
activating the driver raise :class:`trx5590.BoardNotFound`.
"""

from __future__ import annotations

from typing import Optional

import attr
from labgrid.driver.common import Driver
from labgrid.factory import target_factory
from labgrid.resource.common import Resource

import trx5590

__all__ = ["TRX5590Board", "TRX5590Driver"]


@target_factory.reg_resource
@attr.s(eq=False)
class TRX5590Board(Resource):  # type: ignore[misc]
    """A TRX5590 target board on this machine, real or simulated.

    Args:
        serial: the board's serial number (its USB serial string, boardsim's
            ``--serial``); ``None`` for the first board present.
    """

    serial: Optional[str] = attr.ib(
        default=None, validator=attr.validators.optional(attr.validators.instance_of(str))
    )


@target_factory.reg_driver
@attr.s(eq=False)
class TRX5590Driver(Driver):  # type: ignore[misc]
    """Opens the bound board while active; ``board`` is the open :class:`trx5590.Board`.

    Args:
        fast: open the link at the fast cadence (the default) or the fixed one.
    """

    bindings = {"resource": TRX5590Board}

    fast: bool = attr.ib(default=True, validator=attr.validators.instance_of(bool))

    def __attrs_post_init__(self) -> None:
        super().__attrs_post_init__()
        self._board: Optional[trx5590.Board] = None

    def on_activate(self) -> None:
        self._board = trx5590.open(self.resource.serial, fast=self.fast)

    def on_deactivate(self) -> None:
        board, self._board = self._board, None
        if board is not None:
            board.close()

    @property
    def board(self) -> trx5590.Board:
        """The open board; :class:`trx5590.Error` while the driver is not active."""
        if self._board is None:
            raise trx5590.Error("the TRX5590Driver is not active")
        return self._board
