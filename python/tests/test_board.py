"""The package against simulated boards."""

from __future__ import annotations

import os
import subprocess
import sys
import threading
import time
from pathlib import Path
from typing import Optional

import pytest

import trx5590
from trx5590._library import library

QUIET_PEER = ["06:echo:loss=0:rssi=-72,0"]


def test_version_and_eeprom(trx_board: trx5590.Board) -> None:
    assert trx_board.version == 0x0205
    trx_board.write_eeprom_word(0x40, 0x12345678)
    assert trx_board.read_eeprom_word(0x40) == 0x12345678
    assert trx_board.read_eeprom_byte(0x41) == 0x34
    trx_board.write_eeprom_byte(0x41, 0xAB)
    assert trx_board.read_eeprom_word(0x40) == 0x12AB5678
    trx_board.erase_eeprom_page(0x40)
    assert trx_board.read_eeprom_word(0x40) == 0xFFFFFFFF


def test_chip_registers_and_readback(boardsim) -> None:
    sim = boardsim(seed=3)
    with trx5590.open() as b:
        b.chip_select(True)
        b.write_register(0x12345671)
        assert "chip selected" in sim.command("regs").splitlines()
        assert "R1  = 0x12345671" in sim.command("regs").splitlines()
        silicon = b.readback(trx5590.readback_request(3))
        assert (silicon.control, silicon.word) == (0x1C, 0x2105)
        assert str(silicon) == "Product code 0x21, Revision code 0x05"
        assert str(b.readback(0x18)) == "Filter cal 101"
        # The simulated sensor varies by a code around 79 (1.88 V).
        assert str(b.readback(trx5590.readback_request(1, 2))) in {
            "Temp sensor voltage 1.85 V",
            "Temp sensor voltage 1.88 V",
            "Temp sensor voltage 1.90 V",
        }
        # The request is recorded in R7, as the chip holds it.
        assert "R7  = 0x00000167" in sim.command("regs").splitlines()
        b.chip_select(False)
        assert "chip selected" not in sim.command("regs").splitlines()
        assert b.readback(0x1C).word == 0


def test_configuration_operations(boardsim) -> None:
    sim = boardsim()
    with trx5590.open() as b:
        b.use_default_config()
        b.load_config_from_eeprom()
        # The board takes a whole configuration image, 42 words, and no other length.
        b.set_config(bytes(168))
        with pytest.raises(trx5590.Refused, match="config_set"):
            b.set_config(bytes(10))
        assert b.duty_cycle >= 0
    names = [line.split(": ", 1)[1].split("(")[0] for line in sim.log]
    for name in ("config_use_defaults", "config_read_from_ee", "config_set"):
        assert name in names


def test_transmit_results_and_events(boardsim) -> None:
    sim = boardsim(seed=1, peers=QUIET_PEER)
    with trx5590.open() as b:
        assert b.transmit(0x06, b"abc") is trx5590.TxResult.ACCEPTED
        # The MAC holds one packet per peer until its outcome.
        assert b.transmit(0x06, b"abc") is trx5590.TxResult.BUSY
        with pytest.raises(trx5590.TxBusy):
            b.transmit(0x06, b"abc", raise_on_busy=True)
        events = list(b.events(timeout=0.5))
        assert [(e.kind, e.peer, e.payload) for e in events] == [
            (trx5590.EventKind.TX_SUCCEEDED, 0x06, b""),
            (trx5590.EventKind.RECEIVED, 0x06, b"abc"),
        ]
        before = time.monotonic_ns()
        sim.command("rx 12 -75 01 02")
        event = next(b.events(timeout=2))
        assert (event.kind, event.peer, event.rssi, event.payload) == (
            trx5590.EventKind.RECEIVED,
            0x12,
            -75,
            b"\x01\x02",
        )
        assert before <= event.time_ns <= time.monotonic_ns()
        # A kind no firmware sends is dropped by the link as malformed (and
        # what comes while it brings the streams back in step); the next
        # event comes through.
        sim.command("event 09 05 -60 aa")
        assert list(b.events(timeout=0.5)) == []
        sim.command("rx 12 -70 03")
        after = next(b.events(timeout=2))
        assert (after.kind, after.payload) == (trx5590.EventKind.RECEIVED, b"\x03")


@pytest.mark.parametrize(
    "fault, code, message",
    [
        ("i2c 2", 6, "I2C communication error (0x02)"),
        ("notice 5", 7, "Received an unknown message type (0x05)"),
        ("fail 04", 5, "Unexpected USB timeout while sending message"),
        ("fail 88", 5, "Unexpected USB timeout retrieving return value data"),
        # The board ignores requests until "silent off": the call waits its 10 s out.
        ("silent on", 9, "Timeout while waiting for function return value"),
        # A lost notice read the link repeats by itself: no call fails.
        ("fail 81", None, None),
    ],
)
def test_console_faults_raise_and_the_next_call_works(
    boardsim,
    capfd: pytest.CaptureFixture[str],
    fault: str,
    code: Optional[int],
    message: Optional[str],
) -> None:
    sim = boardsim()
    with trx5590.open() as b:
        assert b.version == 0x0205
        sim.command(fault)
        time.sleep(0.2)  # the polling thread records a link error as it comes
        if code is None:
            assert b.read_eeprom_word(0x40) == 0xFFFFFFFF
        else:
            with pytest.raises(trx5590.CallFailed) as failed:
                b.read_eeprom_word(0x40)
            assert (failed.value.operation, failed.value.code, failed.value.message) == (
                "dd_read_ee_word",
                code,
                message,
            )
        if fault == "silent on":
            sim.command("silent off")
        assert b.version == 0x0205
    assert capfd.readouterr().err == ""


def test_bad_arguments_never_reach_the_board(boardsim) -> None:
    sim = boardsim()
    with trx5590.open() as b:
        assert b.version == 0x0205
        requests = len(sim.log)
        calls = [
            (TypeError, lambda: b.read_eeprom_word("0x40")),
            (TypeError, lambda: b.read_eeprom_word(True)),
            (ValueError, lambda: b.read_eeprom_word(0x10000)),
            (ValueError, lambda: b.write_eeprom_word(0, -1)),
            (ValueError, lambda: b.write_eeprom_word(0, 1 << 32)),
            (TypeError, lambda: b.transmit(6, "text")),
            (ValueError, lambda: b.transmit(6, bytes(trx5590.MAX_PAYLOAD + 1))),
            (ValueError, lambda: b.transmit(0x100, b"")),
            (TypeError, lambda: b.transmit(6, b"", ack="yes")),
            (ValueError, lambda: b.write_register(1 << 32)),
            (ValueError, lambda: b.readback(0x100)),
            (TypeError, lambda: b.chip_select(None)),
            (ValueError, lambda: b.set_config(bytes(252))),
            (ValueError, lambda: list(b.events(timeout=-1))),
            (ValueError, lambda: trx5590.readback_request(4)),
        ]
        for error, call in calls:
            with pytest.raises(error):
                call()
        time.sleep(0.2)
        assert len(sim.log) == requests
    with pytest.raises(TypeError):
        trx5590.open(board=5)  # type: ignore[arg-type]


def test_a_closed_board_raises_and_its_events_end(trx_board: trx5590.Board) -> None:
    trx_board.close()
    assert list(trx_board.events()) == []
    with pytest.raises(trx5590.Error):
        trx_board.version
    trx_board.close()


def test_threads_take_turns(trx_board: trx5590.Board) -> None:
    errors = []

    def work(n: int) -> None:
        try:
            for i in range(5):
                trx_board.write_eeprom_word(0x80 + 4 * n, i)
                assert trx_board.read_eeprom_word(0x80 + 4 * n) == i
        except Exception as e:  # noqa: BLE001
            errors.append(e)

    threads = [threading.Thread(target=work, args=(n,)) for n in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []


def test_no_board_and_a_board_in_use(boardsim, capfd: pytest.CaptureFixture[str]) -> None:
    with pytest.raises(trx5590.BoardNotFound, match="not present: USB device not found"):
        trx5590.open()
    sim = boardsim()
    with trx5590.open() as b:
        assert b.version == 0x0205
        # Another program: refused after the library's one wait, with no box text,
        # naming the board.
        other = subprocess.run(
            [sys.executable, "-m", "trx5590", "version"],
            capture_output=True,
            text=True,
            timeout=30,
        )
    assert other.returncode == 1
    assert other.stdout == ""
    assert other.stderr == (
        f"trx5590: The board {sim.name} is in use by another program: "
        "Another application is already using the Pipelane DLL\n"
    )
    assert capfd.readouterr().err == ""


def test_a_second_open_of_the_same_board_is_refused_through_the_helper(
    boardsim, capfd: pytest.CaptureFixture[str]
) -> None:
    boardsim()
    with trx5590.open() as b:
        with pytest.raises(trx5590.BoardInUse, match="in use by another program"):
            trx5590.open()
        assert b.version == 0x0205
    assert capfd.readouterr().err == ""


def test_boards_are_listed_and_opened_by_name(boardsim, monkeypatch: pytest.MonkeyPatch) -> None:
    first = boardsim(serial="BENCH_A", peers=QUIET_PEER)
    second = boardsim(serial="BENCH_B", peers=QUIET_PEER, release=0x0040)
    boards = {b.name: b for b in trx5590.list_boards()}
    assert set(boards) == {"BENCH_A", "BENCH_B"}
    b = boards["BENCH_B"]
    assert (b.serial, b.release, b.simulated, b.in_use) == ("BENCH_B", 0x0040, True, False)
    assert b.place.startswith("sim:")
    for name, sim, other in (("BENCH_A", first, second), ("BENCH_B", second, first)):
        before = len(other.log)
        with trx5590.open(name) as board:
            assert board.name == name and board.info == boards[name]
            board.write_eeprom_word(0x40, 0x1234)
            assert any("dd_write_ee_word" in r for r in sim.log)
        assert len(other.log) == before
    # TRX5590_BOARD names the board when open() does not.
    monkeypatch.setenv(trx5590.BOARD_ENV, "BENCH_B")
    with trx5590.open() as board:
        assert board.name == "BENCH_B"
        # A second board at once, by name, through the helper: another
        # process, so the listing says it is in use (this process's own is not
        # another program's).
        with trx5590.open("BENCH_A") as a:
            assert a.in_helper and a.name == "BENCH_A"
            assert a.version == board.version == 0x0205
            in_use = {i.name: i.in_use for i in trx5590.list_boards()}
            assert in_use == {"BENCH_A": True, "BENCH_B": False}
        with pytest.raises(trx5590.BoardInUse, match="^The board BENCH_B is in use by another"):
            trx5590.open("BENCH_B")
    with pytest.raises(trx5590.BoardNotFound) as missing:
        trx5590.open("NO_SUCH")
    assert str(missing.value).startswith("Board NO_SUCH not found; present: ")
    assert "BENCH_A" in str(missing.value) and "BENCH_B" in str(missing.value)
    monkeypatch.setenv(trx5590.BOARD_ENV, "NO_SUCH")
    with pytest.raises(trx5590.BoardNotFound, match="^Board NO_SUCH not found"):
        trx5590.open()


def test_command_line(boardsim) -> None:
    sim = boardsim()
    run = [sys.executable, "-m", "trx5590"]
    version = subprocess.run(run + ["version"], capture_output=True, text=True, timeout=30)
    assert (version.returncode, version.stderr) == (0, "")
    assert version.stdout == "Target S/W RPC version 0x02, MAC version 0x05\n"
    listed = subprocess.run(run + ["list"], capture_output=True, text=True, timeout=30)
    assert (listed.returncode, listed.stderr) == (0, "")
    [line] = listed.stdout.splitlines()
    name, serial, place, release, kind, state = line.split("\t")
    assert (name, serial, release, kind) == (sim.name, sim.name, "0x0032", "simulated")
    assert place.startswith("sim:") and state == "free"
    other = boardsim(serial="BENCH_C", release=0x0041)
    named = subprocess.run(
        run + ["version", "--board", "BENCH_C"], capture_output=True, text=True, timeout=30
    )
    assert (named.returncode, named.stderr) == (0, "")
    assert any("mac_get_sw_version" in r for r in other.log)
    missing = subprocess.run(
        run + ["version", "--board", "NO_SUCH"], capture_output=True, text=True, timeout=30
    )
    assert missing.returncode == 1
    assert missing.stderr.startswith("trx5590: Board NO_SUCH not found; present: ")
    other.stop()
    bad = subprocess.run(run + ["frobnicate"], capture_output=True, text=True, timeout=30)
    assert bad.returncode == 2
    lost = subprocess.run(
        run + ["version"],
        capture_output=True,
        text=True,
        timeout=30,
        env=dict(os.environ, TRX5590_LIBRARY="/nonexistent/libremcall.so.0"),
    )
    assert lost.returncode == 1
    assert lost.stderr.startswith("trx5590: cannot load /nonexistent/libremcall.so.0")


def test_two_boards_at_once_one_through_the_helper(boardsim) -> None:
    """The second board, named, runs its link in a helper process."""
    first = boardsim(serial="BOARD_1", seed=1, peers=QUIET_PEER)
    second = boardsim(serial="BOARD_2", seed=2, peers=QUIET_PEER, release=0x0040)
    with trx5590.open("BOARD_1") as a:
        with trx5590.open("BOARD_2") as b:
            assert not a.in_helper and b.in_helper
            assert a.version == b.version == 0x0205
            a.write_eeprom_word(0x40, 0xAAAA0001)
            b.write_eeprom_word(0x40, 0xBBBB0002)
            assert a.read_eeprom_word(0x40) == 0xAAAA0001
            assert b.read_eeprom_word(0x40) == 0xBBBB0002
            assert len([r for r in second.log if "dd_write_ee_word" in r]) == 1
            assert len([r for r in first.log if "dd_write_ee_word" in r]) == 1
            # Results, exceptions and events cross the helper unchanged.
            assert b.transmit(0x06, b"hi") is trx5590.TxResult.ACCEPTED
            with pytest.raises(trx5590.TxBusy):
                b.transmit(0x06, b"hi", raise_on_busy=True)
            before = time.monotonic_ns()
            second.command("rx 21 -80 0a")
            kinds = [(e.kind, e.peer, e.payload) for e in b.events(timeout=1.0)]
            assert (trx5590.EventKind.RECEIVED, 0x21, b"\x0a") in kinds
            second.command("i2c 3")
            time.sleep(0.4)
            with pytest.raises(trx5590.CallFailed) as failed:
                b.read_eeprom_word(0x40)
            assert failed.value.args == (
                "dd_read_ee_word",
                6,
                "I2C communication error (0x03)",
            )
            with pytest.raises(ValueError):
                b.read_eeprom_word(-1)
            assert b.read_eeprom_word(0x40) == 0xBBBB0002
            assert list(a.events(timeout=0.1)) == []
            assert all(e.time_ns >= before for e in b.events(timeout=0.1))
        assert b.closed
        with pytest.raises(trx5590.Error):
            b.version
        assert a.version == 0x0205


def test_package_is_typed() -> None:
    assert (Path(trx5590.__file__).parent / "py.typed").is_file()
    assert os.path.basename(library().path).startswith("libremcall.so")
