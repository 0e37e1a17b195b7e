"""A simulated board: a ``boardsim`` process, its console and its request lines."""

from __future__ import annotations

import os
import shutil
import subprocess
import threading
import time
from pathlib import Path
from typing import Dict, List, Optional, Sequence

from ._library import LIBRARY_ENV
from .errors import Error

PROGRAM_ENV = "TRX5590_BOARDSIM"
_START_TIMEOUT_S = 10.0
_COMMAND_TIMEOUT_S = 5.0
_STOP_TIMEOUT_S = 5.0


def find_program() -> str:
    """``TRX5590_BOARDSIM``, else ``boardsim`` beside a build tree's library, else on PATH."""
    named = os.environ.get(PROGRAM_ENV)
    if named:
        return named
    library = os.environ.get(LIBRARY_ENV)
    if library:
        beside = Path(library).resolve().parent.parent / "bin" / "boardsim"
        if beside.is_file():
            return str(beside)
    found = shutil.which("boardsim")
    if not found:
        raise Error(f"boardsim not found: install trx5590-tools or set {PROGRAM_ENV}")
    return found


class BoardSim:
    """One ``boardsim`` process serving a board in ``runtime_dir``.

    ``name`` is the board's serial, as programs name it. ``command()`` types
    a line on its console and returns the console's answer; ``log`` holds
    the request lines it printed so far ("request 0x01: ...").
    """

    def __init__(
        self,
        runtime_dir: str,
        serial: Optional[str] = None,
        seed: Optional[int] = None,
        peers: Sequence[str] = (),
        release: Optional[int] = None,
        program: Optional[str] = None,
    ) -> None:
        args = [program or find_program()]
        if serial is not None:
            args += ["--serial", serial]
        if seed is not None:
            args += ["--seed", str(int(seed))]
        for peer in peers:
            args += ["--peer", peer]
        if release is not None:
            args += ["--release", f"{int(release):04x}"]
        env: Dict[str, str] = dict(os.environ, XDG_RUNTIME_DIR=runtime_dir)
        self.runtime_dir = runtime_dir
        self._lines: List[str] = []
        self._changed = threading.Condition()
        self._marks = 0
        self._command_lock = threading.Lock()
        self._process = subprocess.Popen(
            args,
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT,
            env=env,
            text=True,
            bufsize=1,
        )
        self._reader = threading.Thread(target=self._read, name="boardsim-output", daemon=True)
        self._reader.start()
        line = self._wait_for(lambda text: text.startswith("boardsim: serving board "), 0)
        if line is None:
            output = self.output
            self.stop()
            raise Error(f"boardsim did not start: {output.strip() or 'no output'}")
        # "boardsim: serving board NAME on PATH"
        words = line.split(" ")
        self.name = words[3]
        self.socket = words[5] if len(words) > 5 else ""

    def _read(self) -> None:
        assert self._process.stdout is not None
        for line in self._process.stdout:
            with self._changed:
                self._lines.append(line.rstrip("\n"))
                self._changed.notify_all()
        with self._changed:
            self._changed.notify_all()

    def _wait_for(self, match: "object", start: int) -> Optional[str]:
        deadline = time.monotonic() + _START_TIMEOUT_S
        with self._changed:
            while True:
                for line in self._lines[start:]:
                    if match(line):  # type: ignore[operator]
                        return line
                start = len(self._lines)
                left = deadline - time.monotonic()
                if left <= 0 or self._process.poll() is not None and not self._reader.is_alive():
                    return None
                self._changed.wait(min(left, 0.1))

    @property
    def output(self) -> str:
        """Everything the process printed so far."""
        with self._changed:
            return "\n".join(self._lines) + "\n"

    @property
    def log(self) -> List[str]:
        """The request lines printed so far, one per request the board received."""
        with self._changed:
            return [line for line in self._lines if line.startswith("request ")]

    def command(self, line: str) -> str:
        """Types ``line`` on the console; its answer (empty for most commands).

        Raises ValueError when the console rejects the line.
        """
        if "\n" in line:
            raise ValueError("one console command at a time")
        with self._command_lock:
            self._marks += 1
            mark = f"#answered-{self._marks}"
            with self._changed:
                start = len(self._lines)
            assert self._process.stdin is not None
            try:
                # An unknown command answers at once, after the line before it.
                self._process.stdin.write(f"{line}\n{mark}\n")
                self._process.stdin.flush()
            except OSError as e:
                raise Error(f"boardsim {self.name} has ended") from e
            end = self._wait_for(lambda text: text.startswith(f"unknown command: {mark}"), start)
            if end is None:
                raise Error(f"boardsim {self.name} did not answer {line!r}")
            with self._changed:
                lines = self._lines[start:]
            answer = []
            for text in lines:
                if text.startswith(f"unknown command: {mark}"):
                    break
                if not text.startswith(("request ", "boardsim: ")):
                    answer.append(text)
        reply = "\n".join(answer)
        if reply.startswith(("usage:", "unknown command:")):
            raise ValueError(f"boardsim console: {reply}")
        return reply

    @property
    def running(self) -> bool:
        return self._process.poll() is None

    def stop(self) -> None:
        """Ends the process (quit, then SIGTERM, then SIGKILL). Idempotent."""
        if self._process.poll() is None:
            try:
                assert self._process.stdin is not None
                self._process.stdin.write("quit\n")
                self._process.stdin.flush()
            except (OSError, ValueError):
                pass
            try:
                self._process.wait(timeout=_STOP_TIMEOUT_S)
            except subprocess.TimeoutExpired:
                self._process.terminate()
                try:
                    self._process.wait(timeout=_STOP_TIMEOUT_S)
                except subprocess.TimeoutExpired:
                    self._process.kill()
                    self._process.wait()
        self._reader.join(timeout=_STOP_TIMEOUT_S)
        for stream in (self._process.stdin, self._process.stdout):
            if stream is not None:
                try:
                    stream.close()
                except (OSError, ValueError):
                    pass

    def __enter__(self) -> "BoardSim":
        return self

    def __exit__(self, *exc: object) -> None:
        self.stop()

    def __repr__(self) -> str:
        return f"<BoardSim {self.name} in {self.runtime_dir}>"
