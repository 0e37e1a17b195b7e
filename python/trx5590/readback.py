"""The chip's readback: the request byte and the decoding of its word.

The rules are the chip library's own table (``readback_rules.json``), from
which the build generates the decoder of Synthdesk's readback dialog, so both
show the same text.
"""

from __future__ import annotations

import json
from dataclasses import dataclass
from functools import lru_cache
from pathlib import Path
from typing import Any, Dict, List

_RULES = "readback_rules.json"


def _rules_file() -> Path:
    # In the tree a link to the chip library's table; installed, a copy.
    return Path(__file__).resolve().parent / _RULES


@lru_cache(maxsize=1)
def _rules() -> List[Dict[str, Any]]:
    with open(_rules_file(), encoding="utf-8") as f:
        rules: List[Dict[str, Any]] = json.load(f)["rules"]
    return rules


def readback_request(mode: int, adc_input: int = 0) -> int:
    """The request byte: 0x10 + 4 x mode + ADC input (the input only for mode 1).

    Modes: 0 AFC word, 1 ADC output, 2 filter calibration, 3 silicon
    revision; ADC inputs: 0 RSSI, 1 battery voltage, 2 temperature sensor,
    3 external pin.
    """
    for name, value in (("mode", mode), ("adc_input", adc_input)):
        if not isinstance(value, int) or isinstance(value, bool):
            raise TypeError(f"{name} must be an int, not {type(value).__name__}")
        if not 0 <= value <= 3:
            raise ValueError(f"{name} must be 0..3, not {value}")
    return 0x10 + 4 * mode + (adc_input if mode == 1 else 0)


def decode_readback(mode: int, adc_input: int, word: int) -> str:
    """The text Synthdesk's readback dialog shows for a readback word."""
    for rule in _rules():
        if "mode" in rule and rule["mode"] != mode:
            continue
        if "adc" in rule and rule["adc"] != adc_input:
            continue
        values: List[Any] = [(word >> shift) & mask for shift, mask in rule["fields"]]
        if "scale" in rule:
            values = [v * rule["scale"] for v in values]
        text: str = rule["text"]
        return text % tuple(values) if values else text
    raise AssertionError("the readback table ends without a rule for every mode")


@dataclass(frozen=True)
class Readback:
    """One readback: the request byte sent, the word returned and its text."""

    control: int
    word: int

    @property
    def mode(self) -> int:
        """The readback mode of the request (bits 2-3)."""
        return (self.control >> 2) & 3

    @property
    def adc_input(self) -> int:
        """The ADC input of the request (bits 0-1); counts only in mode 1."""
        return self.control & 3

    @property
    def text(self) -> str:
        """The word decoded as Synthdesk's readback dialog shows it."""
        return decode_readback(self.mode, self.adc_input, self.word)

    def __str__(self) -> str:
        return self.text
