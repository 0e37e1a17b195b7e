"""The exceptions of the package: every failure of a board is one of them."""

from __future__ import annotations

from typing import TYPE_CHECKING, Optional

if TYPE_CHECKING:
    from .linktest import LinkTestResult


class Error(Exception):
    """Base class of every failure the package reports."""


class BoardNotFound(Error):
    """No board (or not the named one) is present."""


class BoardInUse(Error):
    """Another program has the board open."""


class CallFailed(Error):
    """A remote operation was not carried out.

    ``operation`` is the library function (``"dd_read_ee_word"``), ``code``
    the link's error code (``PL_USB_ERRCODE``; ``None`` when the link worked
    but the board's return value was short) and ``message`` the link's text.
    """

    # A link test that ended with this failure: its result up to then.
    result: Optional["LinkTestResult"] = None

    def __init__(self, operation: str, code: Optional[int], message: str) -> None:
        super().__init__(operation, code, message)
        self.operation = operation
        self.code = code
        self.message = message

    def __str__(self) -> str:
        if self.code is None:
            return f"{self.operation}() failed: {self.message}"
        return f"{self.operation}() failed: {self.message} (code {self.code})"


class Refused(Error):
    """The board carried out the operation and answered that it failed.

    ``reason`` is what it answered, when that says more than failure.
    """

    # A link test that ended with this refusal: its result up to then.
    result: Optional["LinkTestResult"] = None

    def __init__(self, operation: str, reason: Optional[str] = None) -> None:
        super().__init__(operation, reason)
        self.operation = operation
        self.reason = reason

    def __str__(self) -> str:
        return f"{self.operation}(): {self.reason or 'the board reports failure'}"


class TxBusy(Error):
    """The board is busy and did not take the packet (``raise_on_busy``)."""


class PayloadTooBig(Error):
    """The board does not take a payload that long (``raise_on_busy``)."""
