"""Link tests on the suite's engine, against simulated boards with lossy peers."""

from __future__ import annotations

import json
import os
import shutil
import signal
import subprocess
import threading
import time
from pathlib import Path
from typing import Any, Dict, List

import pytest

import trx5590
from trx5590._library import LIBRARY_ENV
from trx5590.boardsim import BoardSim

LOSSY_PEER = "06:echo:loss=0.25:rssi=-70,3"


def trxlinktest_program() -> str:
    """trxlinktest beside a build tree's library, else on PATH."""
    library = os.environ.get(LIBRARY_ENV)
    if library:
        beside = Path(library).resolve().parent.parent / "bin" / "trxlinktest"
        if beside.is_file():
            return str(beside)
    found = shutil.which("trxlinktest")
    if not found:
        pytest.skip("trxlinktest is neither in the build tree nor installed")
    return found


def columns(j: Dict[str, Any]) -> List[Any]:
    """What a seeded channel decides, packet by packet (times differ from run to run)."""
    return [(p["sequence"], p["tx_result"], p["echo"], p["rssi_dbm"]) for p in j["packets"]]


def test_the_per_of_a_lossy_peer_lies_within_its_interval(boardsim) -> None:
    sim = boardsim(seed=11, peers=[LOSSY_PEER])
    with trx5590.open() as b:
        r = b.link_test(0x06, 100)
    assert (r.sent, r.accepted, r.busy, r.decided, len(r.packets)) == (100, 100, 0, 100, 100)
    assert 0.25 in r.per_interval
    assert r.per_interval.low < r.per < r.per_interval.high
    lost = [p for p in r.packets if p.tx_result == "failed"]
    assert r.failed == len(lost) == r.counters["failed"] > 0
    assert r.per == pytest.approx(r.failed / 100)
    # The board's own count of what its channel dropped.
    assert f"sent 100, dropped {r.failed}" in sim.command("peers")
    # Succeeded packets were echoed and carry the channel's RSSI.
    assert r.rssi is not None and r.rssi.count == 100 - r.failed
    # The channel's RSSI: mean -70 dBm, spread (its SD) 3 dB.
    assert -71.5 < r.rssi.mean < -68.5 and 1.5 < r.rssi.sd < 4.5
    assert r.rssi.min <= round(r.rssi.mean) <= r.rssi.max
    assert all(p.echo == "yes" and p.rssi is not None for p in r.packets if p not in lost)
    assert [p.sequence for p in r.packets] == list(range(100))
    assert str(r).startswith(f"Link test to 0x06: accepted 100, succeeded {100 - r.failed},")
    assert r.end_reason == ""


def test_unacknowledged_packets_count_by_their_echo(boardsim) -> None:
    boardsim(seed=4, peers=["06:echo:loss=0:return-loss=0.3:rssi=-80,0"])
    with trx5590.open() as b:
        r = b.link_test(6, 40, interval=0.005, ack=False, payload_len=32)
    assert r.json["settings"]["interval_ms"] == 5
    assert r.json["settings"]["payload_length"] == 32
    unechoed = [p for p in r.packets if p.echo == "no"]
    assert r.failed == len(unechoed) > 0
    assert str(r).startswith(f"Link test to 0x06: accepted 40, echoed {40 - r.failed}, lost")
    assert r.rssi is not None and (r.rssi.min, r.rssi.max) == (-80, -80)


def test_the_result_is_trxlinktests_for_the_same_seed_and_peer(
    boardsim, trx_runtime_dir: str
) -> None:
    program = trxlinktest_program()
    sim = boardsim(seed=5, peers=[LOSSY_PEER])
    tool = subprocess.run(
        [program, "--dest", "06", "--count", "40", "--fast-link", "--format", "json"],
        capture_output=True,
        text=True,
        timeout=60,
    )
    assert tool.returncode == 0, tool.stderr
    expected = json.loads(tool.stdout)
    sim.stop()
    boardsim(seed=5, peers=[LOSSY_PEER])
    with trx5590.open() as b:
        r = b.link_test(6, 40)
    assert r.json["settings"] == expected["settings"]
    assert columns(r.json) == columns(expected)
    for key in ("counters", "decided", "lost", "per", "per_ci95", "rssi", "end_reason"):
        assert r.json["summary"][key] == expected["summary"][key], key
    # The summary line, but for the rate the run achieved.
    assert str(r).rsplit("; ", 1)[0] == expected["summary"]["text"].rsplit("; ", 1)[0]
    assert expected["summary"]["counters"]["failed"] > 0


def test_bad_arguments_never_reach_the_board(boardsim) -> None:
    sim = boardsim()
    interval_bound = (
        "The interval must be 300 to 3600000 ms: the link carries one packet every 300 ms at most."
    )
    with trx5590.open(fast=False) as b:
        assert b.version == 0x0205
        requests = len(sim.log)
        cases: List[Any] = [
            (TypeError, dict(dest="06", count=5), None),
            (ValueError, dict(dest=0x100, count=5), None),
            # The engine's own words, as the window and trxlinktest say them.
            (ValueError, dict(dest=0, count=5), "The destination address must be 0x01 to 0xff."),
            (TypeError, dict(dest=6, count=5.0), None),
            (ValueError, dict(dest=6, count=0), None),
            (ValueError, dict(dest=6, count=1000001), None),
            (TypeError, dict(dest=6, count=5, interval="300"), None),
            (TypeError, dict(dest=6, count=5, interval=True), None),
            (ValueError, dict(dest=6, count=5, interval=0), None),
            (ValueError, dict(dest=6, count=5, interval=-1), None),
            (ValueError, dict(dest=6, count=5, interval=0.3005), None),
            (ValueError, dict(dest=6, count=5, interval=3601), None),
            # Below the bound of the fixed cadence (300 ms), one ms short.
            (ValueError, dict(dest=6, count=5, interval=0.299), interval_bound),
            (TypeError, dict(dest=6, count=5, ack="yes"), None),
            (ValueError, dict(dest=6, count=5, payload_len=251), None),
            (
                ValueError,
                dict(dest=6, count=5, payload_len=3),
                "The payload must be 4 to 250 bytes: the sequence number takes 4.",
            ),
        ]
        for error, kwargs, says in cases:
            with pytest.raises(error) as raised:
                b.link_test(**kwargs)
            if says is not None:
                assert str(raised.value) == says, kwargs
        time.sleep(0.3)
        assert len(sim.log) == requests
    # The fast cadence carries what the fixed one refused.
    with trx5590.open() as b:
        assert b.link_test(6, 3, interval=0.001).accepted == 3


def test_a_failed_call_or_a_refusal_ends_the_test_with_its_exception(boardsim) -> None:
    sim = boardsim(peers=["06:echo:loss=0:rssi=-70,0"])
    with trx5590.open() as b:
        sim.command("fail 04")
        with pytest.raises(trx5590.CallFailed) as failed:
            b.link_test(6, 5)
        assert failed.value.args == (
            "mac_tx_packet",
            5,
            "Unexpected USB timeout while sending message",
        )
        assert failed.value.result is not None
        assert failed.value.result.end_reason == "a call to the board failed"
        assert failed.value.result.sent == 1
        # The MAC closed answers MAC_TX_ERROR.
        b.mac_close()
        with pytest.raises(trx5590.Refused) as refused:
            b.link_test(6, 5)
        assert str(refused.value) == "mac_tx_packet(): the board answered MAC_TX_ERROR"
        assert refused.value.result is not None
        assert refused.value.result.counters["refused"] == 1
        b.mac_initialise()
        assert b.link_test(6, 5).failed == 0


def check_calls_between_packets(board: trx5590.Board) -> None:
    """Another thread's calls go between a running test's packets, and a second
    test on the same board is refused (the board's events go to one test)."""
    done = threading.Event()
    results: List[trx5590.LinkTestResult] = []

    def run() -> None:
        results.append(board.link_test(6, 30, interval=0.05))
        done.set()

    tester = threading.Thread(target=run)
    tester.start()
    versions = 0
    time.sleep(0.2)
    with pytest.raises(trx5590.Error, match="^a link test is running on this board already$"):
        board.link_test(6, 5)
    while not done.is_set() and versions < 5:
        assert board.version == 0x0205
        versions += 1
        time.sleep(0.05)
    finished_before = done.is_set()
    tester.join(timeout=60)
    assert versions == 5 and not finished_before
    assert results and results[0].accepted == 30 and results[0].failed == 0


def test_other_threads_call_the_board_while_a_test_runs(boardsim) -> None:
    boardsim(seed=2, peers=["06:echo:loss=0:rssi=-70,0"])
    with trx5590.open() as b:
        check_calls_between_packets(b)


def test_a_link_test_through_the_helper(boardsim) -> None:
    """The second board's test runs in its helper process, with the same results."""
    boardsim(serial="LT_1", seed=1, peers=["06:echo:loss=0:rssi=-72,0"])
    second = boardsim(serial="LT_2", seed=9, peers=[LOSSY_PEER])
    with trx5590.open("LT_1") as a:
        with trx5590.open("LT_2") as b:
            assert b.in_helper
            r = b.link_test(6, 60)
            assert (r.accepted, r.decided, len(r.packets)) == (60, 60, 60)
            assert r.failed > 0 and 0.25 in r.per_interval
            assert f"sent 60, dropped {r.failed}" in second.command("peers")
            with pytest.raises(ValueError, match="^The destination address must be"):
                b.link_test(0, 5)
            second.command("fail 04")
            with pytest.raises(trx5590.CallFailed) as failed:
                b.link_test(6, 5)
            assert failed.value.code == 5 and failed.value.result is not None
            # The first board's own test, meanwhile untouched.
            assert a.link_test(6, 10).failed == 0
            second.command("peer 06 echo loss 0")
            check_calls_between_packets(b)


def test_without_the_engine_a_link_test_says_what_is_missing(boardsim) -> None:
    boardsim()
    script = (
        "import trx5590\n"
        "with trx5590.open() as b:\n"
        "    print(b.version)\n"
        "    b.link_test(6, 5)\n"
    )
    run = subprocess.run(
        ["/usr/bin/python3", "-c", script],
        capture_output=True,
        text=True,
        timeout=60,
        env=dict(os.environ, TRX5590_LINKTEST_LIBRARY="/nonexistent/libtrxlinktest.so.0"),
    )
    assert run.returncode == 1
    assert run.stdout == "517\n"
    assert (
        "Error: link tests need libtrxlinktest.so.0: cannot load /nonexistent/libtrxlinktest.so.0"
        in run.stderr
    )
    assert "set TRX5590_LINKTEST_LIBRARY to its path" in run.stderr


def transmits(sim: BoardSim) -> int:
    """The transmit requests the board has received."""
    return len([line for line in sim.log if "mac_tx_packet" in line])


def interrupt_soon(seconds: float) -> threading.Timer:
    """Ctrl+C for this process's main thread, as a terminal gives it."""
    timer = threading.Timer(seconds, lambda: os.kill(os.getpid(), signal.SIGINT))
    timer.start()
    return timer


def test_ctrl_c_ends_a_test_here_and_in_the_helper(boardsim) -> None:
    first = boardsim(serial="LT_1", peers=["06:echo:loss=0:rssi=-72,0"])
    second = boardsim(serial="LT_2", peers=["06:echo:loss=0:rssi=-72,0"])
    with trx5590.open("LT_1") as a:
        with trx5590.open("LT_2") as b:
            assert b.in_helper
            for board, sim in ((a, first), (b, second)):
                timer = interrupt_soon(0.5)
                with pytest.raises(KeyboardInterrupt):
                    board.link_test(6, 1000, interval=0.01)
                timer.join()
                # Nothing more is sent, and the board is free at once.
                started = time.monotonic()
                assert board.version == 0x0205
                assert time.monotonic() - started < 5
                sent = transmits(sim)
                assert 0 < sent < 1000
                time.sleep(0.3)
                assert transmits(sim) == sent
                assert board.link_test(6, 3).accepted == 3
