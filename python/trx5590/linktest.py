"""The result of a link test, as the suite's link test engine gives it.

The numbers are the engine's (libtrxlinktest, the one of Airbench's Link
Test window and trxlinktest), read from the JSON object that ``trxlinktest
--format json`` writes; nothing here counts or computes them again.
"""

from __future__ import annotations

from dataclasses import dataclass
from typing import Any, Mapping, Optional, Tuple


@dataclass(frozen=True)
class Interval:
    """A 95 % Wilson score interval of the packet error rate, as fractions."""

    low: float
    high: float

    def __contains__(self, value: object) -> bool:
        return isinstance(value, (int, float)) and self.low <= value <= self.high


@dataclass(frozen=True)
class RssiStats:
    """RSSI over the packets that have one (an echo's, else an acknowledgement's)."""

    count: int
    mean: float  # dBm
    min: int  # dBm
    max: int  # dBm
    sd: float  # dB, the sample standard deviation (0 below two values)


@dataclass(frozen=True)
class LinkTestPacket:
    """One packet: the row of trxlinktest's CSV.

    ``tx_result`` is "succeeded", "failed", "no result", "busy", "pending" or
    the board's answer when it refused the packet ("MAC_TX_ERROR"); ``echo``
    "yes", "late" or "no". Times are ms from the test's start (None: not
    yet).
    """

    sequence: int
    sent_ms: Optional[int]
    tx_result: str
    result_ms: Optional[int]
    echo: str
    rssi: Optional[int]


@dataclass(frozen=True, eq=False)
class LinkTestResult:
    """A link test's counts, packet error rate and RSSI, and its packets.

    ``sent`` counts the calls made (a packet the board was busy for is sent
    again), ``accepted`` the packets the board took, ``failed`` the packets
    lost: by transmit result when acknowledged (failed or no result in
    time), by echo otherwise. ``per`` is ``failed`` over the packets decided
    (``decided``), ``per_interval`` its 95 % Wilson interval. ``str()`` is
    the summary line of Airbench's event log. ``counters`` holds every
    counter of the engine and ``json`` the whole object trxlinktest writes.
    """

    sent: int
    accepted: int
    busy: int
    failed: int
    decided: int
    per: float
    per_interval: Interval
    rssi: Optional[RssiStats]
    packets: Tuple[LinkTestPacket, ...]
    text: str
    end_reason: str
    elapsed_s: float
    packets_per_second: float
    counters: Mapping[str, int]
    json: Mapping[str, Any]

    def __str__(self) -> str:
        return self.text

    @classmethod
    def from_json(cls, j: Mapping[str, Any]) -> "LinkTestResult":
        summary = j["summary"]
        counters = summary["counters"]
        rssi = summary["rssi"]
        return cls(
            sent=counters["sent"],
            accepted=counters["accepted"],
            busy=counters["busy"],
            failed=summary["lost"],
            decided=summary["decided"],
            per=summary["per"],
            per_interval=Interval(summary["per_ci95"]["low"], summary["per_ci95"]["high"]),
            rssi=None
            if rssi is None
            else RssiStats(
                rssi["count"], rssi["mean_dbm"], rssi["min_dbm"], rssi["max_dbm"], rssi["sd_db"]
            ),
            packets=tuple(
                LinkTestPacket(
                    p["sequence"],
                    p["time_sent_ms"],
                    p["tx_result"],
                    p["time_result_ms"],
                    p["echo"],
                    p["rssi_dbm"],
                )
                for p in j["packets"]
            ),
            text=summary["text"],
            end_reason=summary["end_reason"],
            elapsed_s=summary["elapsed_s"],
            packets_per_second=summary["packets_per_second"],
            counters=dict(counters),
            json=j,
        )
