"""A board's link in a helper process, for a second board in one script.

The C libraries hold one link per process. When a script opens a board
while its process has one open, the package starts ``python3 -m
trx5590._helper``, which opens the board with its own copy of the library
and serves the same operations over its standard input and output: one
JSON object a line. Requests carry an id; the helper answers each with its
result or the exception it raised (by class name and arguments), and sends
events as they come, stamped with the monotonic clock of the machine, which
is the same in both processes. A link test runs in the helper; it says it
is alive between packets (so that the script's time-out counts silence, not
the test's length), and a script interrupted meanwhile (Ctrl+C) ends it with
SIGUSR1. The helper ignores SIGINT itself: Ctrl+C on a terminal reaches
every process of the group, and the script decides. When the script's end
of the pipe closes, the helper closes the board and exits.
"""

from __future__ import annotations

import collections
import json
import os
import queue
import signal
import subprocess
import time
import sys
import threading
from pathlib import Path
from typing import IO, Any, Deque, Dict, List, Optional

from . import errors
from ._library import EventSink, LocalLink, RawEvent

# How long the script waits for one answer: a remote call gives up after
# about 10 s, an open after about 6 s.
_ANSWER_TIMEOUT_S = 30.0
_CLOSE_TIMEOUT_S = 5.0
# A running link test says it is alive this often.
_ALIVE_EVERY_S = 1.0


def _encode(value: Any) -> Any:
    if isinstance(value, (bytes, bytearray)):
        return {"bytes": bytes(value).hex()}
    return value


def _decode(value: Any) -> Any:
    if isinstance(value, dict) and "bytes" in value:
        return bytes.fromhex(value["bytes"])
    return value


def _exception(kind: str, args: List[Any]) -> Exception:
    if kind in ("ValueError", "TypeError"):
        return ValueError(*args) if kind == "ValueError" else TypeError(*args)
    cls = getattr(errors, kind, None)
    if isinstance(cls, type) and issubclass(cls, errors.Error):
        try:
            return cls(*args)
        except TypeError:
            pass
    return errors.Error(f"{kind}: {' '.join(str(a) for a in args)}")


class HelperLink:
    """The script's side: the same calls as LocalLink, carried to the helper."""

    def __init__(self, board: Optional[str], fast: bool, sink: EventSink) -> None:
        self._name = board or "(first present)"
        self._sink = sink
        self._lock = threading.Lock()
        self._answers: "queue.Queue[Optional[Dict[str, Any]]]" = queue.Queue()
        self._next_id = 0
        env = dict(os.environ)
        package_root = str(Path(__file__).resolve().parent.parent)
        env["PYTHONPATH"] = os.pathsep.join(
            p for p in (package_root, env.get("PYTHONPATH", "")) if p
        )
        self._process = subprocess.Popen(
            [sys.executable, "-m", "trx5590._helper"],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            env=env,
            close_fds=True,
        )
        self._reader = threading.Thread(target=self._read, name="trx5590-helper", daemon=True)
        self._reader.start()
        try:
            self._request("open", board, fast)
        except BaseException:
            self._stop()
            raise

    def _read(self) -> None:
        assert self._process.stdout is not None
        for line in self._process.stdout:
            try:
                message = json.loads(line)
            except ValueError:
                continue
            if "event" in message:
                kind, peer, rssi, payload, time_ns = message["event"]
                self._sink.put((kind, peer, rssi, bytes.fromhex(payload), time_ns))
            else:
                self._answers.put(message)
        self._answers.put(None)  # the helper ended

    def _request(self, operation: str, *args: Any) -> Any:
        with self._lock:
            if self._process.poll() is not None or self._process.stdin is None:
                raise errors.Error(f"the helper process of board {self._name} has ended")
            self._next_id += 1
            request = {"id": self._next_id, "op": operation, "args": [_encode(a) for a in args]}
            try:
                self._process.stdin.write((json.dumps(request) + "\n").encode())
                self._process.stdin.flush()
            except OSError as e:
                raise errors.Error(f"the helper process of board {self._name} has ended") from e
            while True:
                try:
                    answer = self._answers.get(timeout=_ANSWER_TIMEOUT_S)
                except queue.Empty:
                    raise errors.Error(
                        f"the helper process of board {self._name} did not answer {operation}"
                    ) from None
                except KeyboardInterrupt:
                    if operation == "link_test":
                        # The test ends in the helper as it would here.
                        self._process.send_signal(signal.SIGUSR1)
                    raise
                if answer is None:
                    self._answers.put(None)
                    raise errors.Error(f"the helper process of board {self._name} has ended")
                if answer.get("id") == self._next_id and "alive" not in answer:
                    break
            if "error" in answer:
                raise _exception(answer["error"]["type"], answer["error"]["args"])
            return answer.get("result")

    def call(self, operation: str, *args: Any) -> Any:
        return self._request(operation, *args)

    def link_test(self, settings: Dict[str, Any]) -> Any:
        result, failure = self._request("link_test", settings)
        return result, failure

    def close(self) -> None:
        try:
            self._request("close")
        except errors.Error:
            pass
        self._stop()

    def _stop(self) -> None:
        if self._process.stdin is not None:
            try:
                self._process.stdin.close()
            except OSError:
                pass
        try:
            self._process.wait(timeout=_CLOSE_TIMEOUT_S)
        except subprocess.TimeoutExpired:
            self._process.kill()
            self._process.wait()
        self._reader.join(timeout=_CLOSE_TIMEOUT_S)
        if self._process.stdout is not None:
            self._process.stdout.close()


class _Forwarder:
    """The helper's event sink: queued on the polling thread, written by its own thread."""

    def __init__(self, write: Any) -> None:
        self._write = write
        self._events: Deque[RawEvent] = collections.deque()
        self._ready = threading.Condition()
        self._closed = False
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def put(self, event: RawEvent) -> None:
        with self._ready:
            self._events.append(event)
            self._ready.notify()

    def _run(self) -> None:
        while True:
            with self._ready:
                while not self._events and not self._closed:
                    self._ready.wait()
                if not self._events:
                    return
                kind, peer, rssi, payload, time_ns = self._events.popleft()
            self._write({"event": [kind, peer, rssi, payload.hex(), time_ns]})

    def close(self) -> None:
        with self._ready:
            self._closed = True
            self._ready.notify()
        self._thread.join(timeout=_CLOSE_TIMEOUT_S)


class _Interrupted(BaseException):
    """The script was interrupted during a link test (SIGUSR1)."""


_in_link_test = False


def _on_interrupt(_signal: int, _frame: Any) -> None:
    # Only a running link test is cut short; a late signal does nothing.
    if _in_link_test:
        raise _Interrupted()


def _run_link_test(link: LocalLink, settings: Dict[str, Any], alive: Any) -> Any:
    global _in_link_test
    _in_link_test = True
    try:
        return list(link.link_test(settings, alive))
    finally:
        _in_link_test = False


def serve(requests: IO[bytes], answers: IO[bytes]) -> int:
    """The helper's loop: one board, until close or the end of its input."""
    write_lock = threading.Lock()

    def write(message: Dict[str, Any]) -> None:
        with write_lock:
            try:
                answers.write((json.dumps(message) + "\n").encode())
                answers.flush()
            except OSError:
                pass

    forwarder = _Forwarder(write)
    link: Optional[LocalLink] = None
    try:
        for line in requests:
            request = json.loads(line)
            ident, operation = request["id"], request["op"]
            args = [_decode(a) for a in request["args"]]
            try:
                if operation == "open":
                    link = LocalLink(args[0], bool(args[1]), forwarder)
                    result = None
                elif operation == "close":
                    write({"id": ident, "result": None})
                    break
                elif link is None:
                    raise errors.Error("the board is not open")
                elif operation == "link_test":
                    last = [time.monotonic()]

                    def alive(ident: Any = ident, last: List[float] = last) -> None:
                        if time.monotonic() - last[0] >= _ALIVE_EVERY_S:
                            last[0] = time.monotonic()
                            write({"id": ident, "alive": True})

                    result = _run_link_test(link, args[0], alive)
                else:
                    result = link.call(operation, *args)
            except (errors.Error, ValueError, TypeError) as e:
                write({"id": ident, "error": {"type": type(e).__name__, "args": list(e.args)}})
            except _Interrupted:
                write({"id": ident, "error": {"type": "Error", "args": ["interrupted"]}})
            else:
                write({"id": ident, "result": result})
    finally:
        if link is not None:
            link.close()
        forwarder.close()
    return 0


def main() -> int:
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    signal.signal(signal.SIGUSR1, _on_interrupt)
    # Only answers on the pipe: anything the process itself prints goes to
    # standard error instead.
    answers = os.fdopen(os.dup(1), "wb")
    os.dup2(2, 1)
    return serve(sys.stdin.buffer, answers)


if __name__ == "__main__":
    sys.exit(main())
