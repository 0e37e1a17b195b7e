"""A board's link in a helper process, for a second board in one script.

The C libraries hold one link per process. When a script opens a board
while its process has one open, the package starts ``python3 -m
trx5590._helper``, which opens the board with its own copy of the library
and serves the same operations over its standard input and output: one
JSON object a line. Requests carry an id; the helper answers each with its
result or the exception it raised (by class name and arguments), and sends
events as they come, stamped with the monotonic clock of the machine, which
is the same in both processes. Requests may overlap: a link test runs on a
thread of the helper, which meanwhile takes the board's other calls (they
go between the test's packets, as in one process); the test says it is
alive between packets (so that the script's time-out counts silence, not
the test's length), and a script interrupted meanwhile (Ctrl+C) ends it with
a stop request. The helper ignores SIGINT: Ctrl+C on a terminal reaches
every process of the group, and the script decides. When the script's end
of the pipe closes, the helper closes the board and exits.
"""

from __future__ import annotations

import collections
import dataclasses
import json
import os
import queue
import signal
import subprocess
import sys
import threading
import time
from pathlib import Path
from typing import IO, Any, Deque, Dict, List, Optional

from . import errors
from ._library import _LINK_TEST_RUNNING, BoardInfo, EventSink, LocalLink, RawEvent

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
    """The script's side: the same calls as LocalLink, carried to the helper.

    Requests may overlap (a link test and another thread's calls, as on a
    board in this process): each waits for the answer with its own id.
    """

    def __init__(self, board: Optional[str], fast: bool, sink: EventSink) -> None:
        self._name = board or "(first present)"
        self._sink = sink
        self._write_lock = threading.Lock()
        self._pending_lock = threading.Lock()
        # Guarded by _pending_lock: the answer queue of each request under
        # way, and whether the helper has ended.
        self._pending: Dict[int, "queue.Queue[Optional[Dict[str, Any]]]"] = {}
        self._ended = False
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
            self.info = BoardInfo(**self._request("open", board, fast))
            self._name = self.info.name or self._name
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
                continue
            with self._pending_lock:
                answers = self._pending.get(message.get("id"))
            if answers is not None:
                answers.put(message)
        with self._pending_lock:
            self._ended = True  # the helper ended
            for answers in self._pending.values():
                answers.put(None)

    def _send(self, request: Dict[str, Any]) -> None:
        with self._write_lock:
            if self._process.poll() is not None or self._process.stdin is None:
                raise errors.Error(f"the helper process of board {self._name} has ended")
            try:
                self._process.stdin.write((json.dumps(request) + "\n").encode())
                self._process.stdin.flush()
            except OSError as e:
                raise errors.Error(f"the helper process of board {self._name} has ended") from e

    def _request(self, operation: str, *args: Any) -> Any:
        answers: "queue.Queue[Optional[Dict[str, Any]]]" = queue.Queue()
        with self._pending_lock:
            if self._ended:
                raise errors.Error(f"the helper process of board {self._name} has ended")
            self._next_id += 1
            ident = self._next_id
            self._pending[ident] = answers
        try:
            self._send({"id": ident, "op": operation, "args": [_encode(a) for a in args]})
            while True:
                try:
                    answer = answers.get(timeout=_ANSWER_TIMEOUT_S)
                except queue.Empty:
                    raise errors.Error(
                        f"the helper process of board {self._name} did not answer {operation}"
                    ) from None
                except KeyboardInterrupt:
                    if operation == "link_test":
                        self._stop_link_test(answers)
                    raise
                if answer is None:
                    raise errors.Error(f"the helper process of board {self._name} has ended")
                if "alive" not in answer:
                    break
        finally:
            with self._pending_lock:
                del self._pending[ident]
        if "error" in answer:
            raise _exception(answer["error"]["type"], answer["error"]["args"])
        return answer.get("result")

    def _stop_link_test(self, answers: "queue.Queue[Optional[Dict[str, Any]]]") -> None:
        """Ends the helper's test and waits for its end, as an interrupted test
        here has ended when the interrupt reaches the script."""
        try:
            self._send({"id": 0, "op": "stop_link_test", "args": []})
        except errors.Error:
            return
        while True:
            try:
                answer = answers.get(timeout=_ANSWER_TIMEOUT_S)
            except queue.Empty:
                return
            if answer is None or "alive" not in answer:
                return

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


class _Stopped(Exception):
    """The script asked for the running link test to end (it was interrupted)."""


class _LinkTestRun:
    """The helper's link test, on a thread of its own so that the loop goes on
    taking the board's other calls (they go between the test's packets)."""

    def __init__(self, link: LocalLink, ident: Any, settings: Dict[str, Any], write: Any) -> None:
        self._link = link
        self._ident = ident
        self._settings = settings
        self._write = write
        self._last_alive = time.monotonic()
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self._run, name="trx5590-link-test", daemon=True)
        self.thread.start()

    def _alive(self) -> None:
        if self.stop.is_set():
            raise _Stopped()
        if time.monotonic() - self._last_alive >= _ALIVE_EVERY_S:
            self._last_alive = time.monotonic()
            self._write({"id": self._ident, "alive": True})

    def _run(self) -> None:
        try:
            result = list(self._link.link_test(self._settings, self._alive))
        except (errors.Error, ValueError, TypeError) as e:
            self._write(
                {"id": self._ident, "error": {"type": type(e).__name__, "args": list(e.args)}}
            )
        except _Stopped:
            self._write({"id": self._ident, "error": {"type": "Error", "args": ["interrupted"]}})
        else:
            self._write({"id": self._ident, "result": result})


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
    test: Optional[_LinkTestRun] = None
    try:
        for line in requests:
            request = json.loads(line)
            ident, operation = request["id"], request["op"]
            args = [_decode(a) for a in request["args"]]
            if operation == "stop_link_test":
                if test is not None:
                    test.stop.set()
                continue
            try:
                if operation == "open":
                    link = LocalLink(args[0], bool(args[1]), forwarder)
                    result = dataclasses.asdict(link.info)
                elif operation == "close":
                    write({"id": ident, "result": None})
                    break
                elif link is None:
                    raise errors.Error("the board is not open")
                elif operation == "link_test":
                    if test is not None and test.thread.is_alive():
                        raise errors.Error(_LINK_TEST_RUNNING)
                    # Answered by the test's thread.
                    test = _LinkTestRun(link, ident, args[0], write)
                    continue
                else:
                    result = link.call(operation, *args)
            except (errors.Error, ValueError, TypeError) as e:
                write({"id": ident, "error": {"type": type(e).__name__, "args": list(e.args)}})
            else:
                write({"id": ident, "result": result})
    finally:
        if test is not None:
            test.stop.set()
            test.thread.join(timeout=_ANSWER_TIMEOUT_S)
        if link is not None:
            link.close()
        forwarder.close()
    return 0


def main() -> int:
    # Ctrl+C on a terminal reaches every process of its group: the script
    # decides what it ends.
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    # Only answers on the pipe: anything the process itself prints goes to
    # standard error instead.
    answers = os.fdopen(os.dup(1), "wb")
    os.dup2(2, 1)
    return serve(sys.stdin.buffer, answers)


if __name__ == "__main__":
    sys.exit(main())
