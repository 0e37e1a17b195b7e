"""Readback decoding: the rules of Synthdesk's readback dialog."""

from __future__ import annotations

import pytest

from trx5590 import Readback, decode_readback, readback_request


@pytest.mark.parametrize(
    "mode, adc, word, text",
    [
        (0, 0, 0x00001234, "AFC word 0x1234"),
        (0, 3, 0xFFFF1234, "AFC word 0x1234"),
        (1, 0, 0x02C5, "RSSI level 69, filter gain 1, LNA gain 1"),
        (1, 1, 70, "Battery voltage 3.32 V"),
        (1, 2, 79, "Temp sensor voltage 1.88 V"),
        (1, 3, 0x1FF, "ADCIN voltage 6.06 V"),
        (1, 4, 0, "Invalid ADC mode!"),
        (2, 0, 0x12345, "Filter cal 9029"),
        (3, 0, 0x00002105, "Product code 0x21, Revision code 0x05"),
        (4, 0, 0, "Invalid readback mode"),
    ],
)
def test_decoding(mode: int, adc: int, word: int, text: str) -> None:
    assert decode_readback(mode, adc, word) == text


def test_request_and_result() -> None:
    assert [readback_request(m) for m in range(4)] == [0x10, 0x14, 0x18, 0x1C]
    assert readback_request(1, 2) == 0x16
    assert readback_request(3, 2) == 0x1C  # the input counts only for ADC output
    result = Readback(0x16, 79)
    assert (result.mode, result.adc_input, str(result)) == (1, 2, "Temp sensor voltage 1.88 V")
