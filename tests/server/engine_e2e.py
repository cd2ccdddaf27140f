#!/usr/bin/env python3
"""End-to-end checks of the engine's server mode under Wine, through the real pipe.

usage: engine_e2e.py WINE_RUN ENGINE_EXE PIPE_CLIENT_EXE [CASE ...]

Each case starts its own engine with its own pipe name and talks to it with pipe_client, which
sends each stdin line as one message and prints each received message as one line.
"""
import json
import os
import queue
import re
import subprocess
import sys
import tempfile
import threading
import time
import traceback

WINE_RUN, ENGINE, CLIENT = sys.argv[1:4]
ONLY = sys.argv[4:]
KEY = "0123456789abcdef"
WORK = tempfile.mkdtemp(prefix="nuvra-e2e-")
_counter = [0]


def winpath(path):
    return "Z:" + path.replace("/", "\\")


def fresh_name(tag):
    _counter[0] += 1
    return r"\\.\pipe\nuvra-e2e-%d-%d-%s" % (os.getpid(), _counter[0], tag)


def write_file(name, data):
    path = os.path.join(WORK, name)
    with open(path, "wb") as f:
        f.write(data)
    return path


class Engine:
    def __init__(self, tag, key_bytes=(KEY + "\r\n").encode(), extra=(), log=True, pipe=None):
        self.pipe = pipe or fresh_name(tag)
        self.key_path = write_file(tag + ".key", key_bytes)
        self.log_path = os.path.join(WORK, tag + ".log")
        self.err_path = os.path.join(WORK, tag + ".err")
        self.out_path = os.path.join(WORK, tag + ".out")
        args = [WINE_RUN, ENGINE, "--serve", "--pipe", self.pipe, "--key-file", winpath(self.key_path)]
        if log:
            args += ["--log", winpath(self.log_path)]
        args += list(extra)
        self.proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=open(self.out_path, "wb"),
                                     stderr=open(self.err_path, "wb"))

    def stderr(self):
        with open(self.err_path, "rb") as f:
            return f.read().decode("utf-8", "replace").replace("\r\n", "\n")

    def stdout(self):
        with open(self.out_path, "rb") as f:
            return f.read()

    def log(self):
        try:
            with open(self.log_path, "rb") as f:
                return f.read().decode("utf-8", "replace")
        except FileNotFoundError:
            return ""

    def wait_serving(self, timeout=60):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if "serving " in self.stderr():
                return
            if self.proc.poll() is not None:
                raise AssertionError("engine ended early (%s): %s" % (self.proc.returncode, self.stderr()))
            time.sleep(0.1)
        raise AssertionError("engine did not start: " + self.stderr())

    def wait_exit(self, timeout=30):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError("engine still running after %ss" % timeout)

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


class Client:
    """pipe_client with a reader thread; messages are parsed JSON (or raw text when not JSON)."""

    def __init__(self, engine, linger_ms=60000):
        self.messages = queue.Queue()
        self.received = []
        self.closed = threading.Event()
        # Wine now and then ends a new process before it ran any code of its own: exit code 1 and not
        # a word (seen once in a CI run). A client that never reached the pipe did nothing the engine
        # could see, so starting it again changes nothing a case checks; any other end is the case's.
        for attempt in range(3):
            self.err = []
            self.connected = threading.Event()
            self.proc = subprocess.Popen([WINE_RUN, CLIENT, engine.pipe, "--linger-ms", str(linger_ms)],
                                         stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            readers = [threading.Thread(target=self._read, daemon=True),
                       threading.Thread(target=self._read_err, daemon=True)]
            for reader in readers:
                reader.start()
            deadline = time.time() + 60
            while not self.connected.wait(0.05) and self.proc.poll() is None and time.time() < deadline:
                pass
            if self.connected.is_set() or self.proc.poll() is None:
                return
            for reader in readers:
                reader.join(5)
            if self.connected.is_set() or self.err or self.received or self.proc.returncode != 1:
                return
            print("note: the client ended before it ran (exit 1, no word), starting it again", flush=True)

    def _read(self):
        for line in self.proc.stdout:
            text = line.decode("utf-8", "replace").rstrip("\n")
            try:
                msg = json.loads(text)
            except ValueError:
                msg = text
            self.received.append(msg)
            self.messages.put(msg)

    def _read_err(self):
        for line in self.proc.stderr:
            text = line.decode("utf-8", "replace")
            if text.rstrip("\r\n") == "pipe_client: connected":
                self.connected.set()
                continue
            self.err.append(text)
            if "closed the connection" in text:
                self.closed.set()

    def send_raw(self, text):
        try:
            self.proc.stdin.write(text.encode() + b"\n")
            self.proc.stdin.flush()
        except BrokenPipeError:
            code = self.proc.wait(5)
            raise AssertionError("the client has gone (exit %r) before a message: %r" % (code, "".join(self.err)[-800:]))

    def send(self, obj):
        self.send_raw(json.dumps(obj))

    def next(self, timeout=20, skip_status=True):
        deadline = time.time() + timeout
        while True:
            left = deadline - time.time()
            if left <= 0:
                raise AssertionError("no message within %ss; received %r; client exit %r, its errors %r"
                                     % (timeout, self.received[-5:], self.proc.poll(), "".join(self.err)[-800:]))
            try:
                msg = self.messages.get(timeout=left)
            except queue.Empty:
                continue
            if skip_status and isinstance(msg, dict) and msg.get("event") == "status":
                continue
            return msg

    def reply(self, timeout=20):
        while True:
            msg = self.next(timeout)
            if isinstance(msg, dict) and msg.get("event") == "reply":
                return msg

    def status(self, predicate=lambda m: True, timeout=20):
        """The next status event that satisfies the predicate."""
        deadline = time.time() + timeout
        while True:
            msg = self.next(max(deadline - time.time(), 0.01), skip_status=False)
            if isinstance(msg, dict) and msg.get("event") == "status" and predicate(msg):
                return msg

    def request(self, obj, timeout=20):
        self.send(obj)
        return self.reply(timeout)

    def hello(self):
        r = self.request({"id": "hello", "cmd": "hello", "key": KEY})
        check(r["ok"], "hello refused: %r" % r)
        return r

    def close(self):
        try:
            self.proc.stdin.close()
        except OSError:
            pass
        self.proc.kill()
        self.proc.wait()


def start_served(tag, env=None, client=None):
    """An engine serving without an idle exit (env added to its environment) and an authorised client."""
    saved = dict(os.environ)
    os.environ.update(env or {})
    try:
        e = Engine(tag, extra=["--idle-exit", "0"])
    finally:
        os.environ.clear()
        os.environ.update(saved)
    e.wait_serving()
    c = (client or Client)(e)
    c.hello()
    return e, c


def check(condition, what):
    if not condition:
        raise AssertionError(what)


def check_eq(got, want, what=""):
    if got != want:
        raise AssertionError("%s: got %r, want %r" % (what, got, want))


# ---------------------------------------------------------------- cases

def case_key_files():
    table = [
        ("16 characters and CRLF", (KEY + "\r\n").encode(), None),
        ("16 characters, blanks and LFs", (KEY + " \n\n ").encode(), None),
        ("15 characters and blanks", b"0123456789abcde    ", 2),
        ("empty", b"", 2),
    ]
    for what, data, code in table:
        e = Engine("key", key_bytes=data, extra=["--idle-exit", "0"])
        try:
            if code is None:
                e.wait_serving()
            else:
                check_eq(e.wait_exit(), code, what)
                check("ERROR: the key file is missing or too short\n" in e.stderr(), what + ": " + e.stderr())
        finally:
            e.kill()
    # A missing file is refused the same way.
    args = [WINE_RUN, ENGINE, "--serve", "--pipe", fresh_name("x"), "--key-file", winpath(WORK + "/absent.key")]
    p = subprocess.run(args, stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
    check_eq(p.returncode, 2, "missing key file")
    check(b"ERROR: the key file is missing or too short\r\n" in p.stderr, p.stderr)
    # A 300-byte key file: the first 256 bytes are the key.
    long_key = "".join(chr(ord("a") + i % 26) for i in range(300))
    e = Engine("longkey", key_bytes=long_key.encode(), extra=["--idle-exit", "0"])
    try:
        e.wait_serving()
        c = Client(e)
        r = c.request({"id": 1, "cmd": "hello", "key": long_key[:256]})
        check(r["ok"], "256-byte key refused: %r" % r)
        c.close()
    finally:
        e.kill()


def case_start_line_and_second_engine():
    e = Engine("start", extra=["--idle-exit", "0"])
    try:
        e.wait_serving()
        err = e.stderr()
        check(re.match(r"^serving \\\\\.\\pipe\\nuvra-e2e-\S+ on .+\n$", err), "start line: %r" % err)
        check_eq(e.stdout(), b"", "stdout of the server")
        check(re.search(r"\] serving \\\\\.\\pipe\\nuvra-e2e-", e.log()), "log: " + e.log())
        second = subprocess.run([WINE_RUN, ENGINE, "--serve", "--pipe", e.pipe, "--key-file", winpath(e.key_path)],
                                stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        check_eq(second.returncode, 3, "second engine")
        check(b"ERROR: another engine already serves this pipe\r\n" in second.stderr, second.stderr)
    finally:
        e.kill()


def case_idle_exit():
    e = Engine("idle", extra=["--idle-exit", "2"])
    e.wait_serving()
    start = time.time()
    check_eq(e.wait_exit(30), 0, "idle exit code")
    check(time.time() - start < 15, "idle exit took too long")
    check(e.log().rstrip("\n").endswith("] no client and nothing playing: stopping"), e.log())


def case_quit_and_log_format():
    e = Engine("quit", extra=["--idle-exit", "0"])
    try:
        e.wait_serving()
        c = Client(e)
        c.hello()
        # Client text with line breaks stays on one log line.
        r = c.request({"id": 2, "cmd": "audio", "device": "Speakers\n2026-01-01 00:00:00 [engine 1] forged"})
        check(r["ok"], r)
        r = c.request({"id": 3, "cmd": "quit"})
        check_eq(r, {"event": "reply", "id": 3, "ok": True}, "quit reply")
        # The turn that ran "quit" ends like any other: a status event follows the command.
        m = c.next(10, skip_status=False)
        # The sound thread opens the output asked above in its own time and says it is missing when
        # it gets there: on a busy machine that word can come after the quit's reply.
        while isinstance(m, dict) and m.get("event") == "error" and "is not connected" in m.get("text", ""):
            m = c.next(10, skip_status=False)
        check(isinstance(m, dict) and m.get("event") == "status", "after quit: %r" % (m,))
        check_eq(e.wait_exit(), 0, "quit exit code")
        c.close()
        lines = e.log().splitlines()
        for line in lines:
            check(re.match(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \[engine \d+\] \S.*$", line), "log line %r" % line)
        texts = [re.sub(r"^.*? \[engine \d+\] ", "", l) for l in lines]
        # Whether the sound thread got to the missing output before the quit depends on the machine.
        texts = [t for t in texts if not t.startswith('error: The audio output "Speakers\\x0a')]
        check_eq(texts[1:], ["client connected",
                             "audio on Speakers\\x0a2026-01-01 00:00:00 [engine 1] forged",
                             "quit by the core"], "log lines")
        check(KEY not in e.log(), "the key is in the log")
    finally:
        e.kill()


def case_hello_and_ids():
    e = Engine("hello", extra=["--idle-exit", "0"])
    try:
        e.wait_serving()
        c = Client(e)
        c.send_raw(json.dumps({"id": 7, "cmd": "hello", "key": KEY}))
        r = c.reply()
        check_eq(list(r.keys()), ["engine", "protocol", "pid", "instance", "gpu", "program_rev", "outputs_rev",
                                  "resume", "resumes", "event", "id", "ok"], "hello keys")
        check_eq((r["engine"], r["protocol"], r["id"], r["ok"]), ("Nuvra Player engine", 1, 7, True), "hello")
        check(re.match(r"^[0-9a-f]{16}$", r["instance"]), r["instance"])
        # Once authorised, hello answers with two keys whatever the key.
        r2 = c.request({"id": 8, "cmd": "hello", "key": "wrong"})
        check_eq(r2, {"instance": r["instance"], "program_rev": 0, "event": "reply", "id": 8, "ok": True}, "hello again")
        table = [
            ({"id": "abc", "cmd": "x"}, {"event": "reply", "id": "abc", "ok": False, "error": "unknown command x"}),
            ({"id": 12.5, "cmd": "status"}, {"event": "reply", "id": 12.5, "ok": True}),
            ({"cmd": "status"}, {"event": "reply", "id": None, "ok": True}),
            ({"id": [1, {"a": 2}], "cmd": "status"}, {"event": "reply", "id": [1, {"a": 2}], "ok": True}),
            ({"id": 4}, {"event": "reply", "id": 4, "ok": False, "error": "unknown command "}),
            ({"id": 5, "cmd": "freeze", "action": "sideways"},
             {"frozen": False, "event": "reply", "id": 5, "ok": False, "error": "freeze needs on, off or toggle"}),
            ({"id": 6, "cmd": "outputs_visible", "action": "hide"}, {"hidden": True, "event": "reply", "id": 6, "ok": True}),
            ({"id": 9, "cmd": "preview_layer", "layer": -3, "layers": 0}, {"event": "reply", "id": 9, "ok": True}),
        ]
        for request, want in table:
            check_eq(c.request(request), want, json.dumps(request))
        for cmd, key in [("app_sounds", "apps"), ("audio_inputs", "inputs")]:
            r = c.request({"id": cmd, "cmd": cmd})
            check(r["ok"] is True and isinstance(r[key], list) and list(r)[0] == key, "%s: %r" % (cmd, r))
        # A recording needs a length and a view a name: without them both are refused.
        for cmd, error in [("record", "record needs seconds or frames"), ("preview_view", "a view needs a name of its own")]:
            r = c.request({"id": cmd, "cmd": cmd})
            check_eq((r["ok"], r.get("error")), (False, error), cmd)
        # Unreadable text: only the error event, and the connection stays authorised.
        c.send_raw("{this is not json")
        m = c.next()
        check_eq(list(m.keys()), ["event", "text"], "error event keys")
        check(m["event"] == "error" and m["text"].startswith("a message the engine cannot read: "), m)
        check_eq(c.request({"id": 10, "cmd": "status"}), {"event": "reply", "id": 10, "ok": True}, "after bad text")
        check(not any(KEY in json.dumps(m) for m in c.received), "the key went to the client")
        c.close()
    finally:
        e.kill()


def case_not_authorised():
    e = Engine("auth", extra=["--idle-exit", "0"])
    try:
        e.wait_serving()
        table = [
            ("status before hello", json.dumps({"id": 1, "cmd": "status"}), 1),
            ("key off by one byte", json.dumps({"id": 2, "cmd": "hello", "key": KEY[:-1] + "F"}), 2),
            ("no key", json.dumps({"id": 3, "cmd": "hello"}), 3),
            ("key as a number", json.dumps({"id": 4, "cmd": "hello", "key": 1234567890123456}), 4),
            ("unreadable text", "{nope", None),
        ]
        for what, line, want_id in table:
            c = Client(e)
            # Nothing, not even a status event, reaches a client that has not said hello.
            time.sleep(2.5)
            check_eq(c.received, [], what + ": before any message")
            c.send_raw(line)
            refusal = {"event": "reply", "id": want_id, "ok": False, "error": "not authorised"}
            check_eq(c.next(20, skip_status=False), refusal, what)
            check(c.closed.wait(20), what + ": connection not ended")
            time.sleep(0.5)
            check_eq(c.received, [refusal], what)
            c.close()
        # A right key right after a wrong one comes too late: the connection is already let go.
        # One write: a client that sent the first line alone may already have been let go.
        c = Client(e)
        c.send_raw(json.dumps({"id": 5, "cmd": "hello", "key": "wrong"}) + "\n" +
                   json.dumps({"id": 6, "cmd": "hello", "key": KEY}))
        check_eq(c.next(20, skip_status=False)["id"], 5, "refusal of the wrong key")
        check(c.closed.wait(20), "connection not ended after a wrong key")
        time.sleep(0.5)
        check_eq(c.received, [{"event": "reply", "id": 5, "ok": False, "error": "not authorised"}], "late key")
        c.close()
        # The engine still serves the next client.
        c = Client(e)
        c.hello()
        c.close()
    finally:
        e.kill()


def case_big_messages():
    e = Engine("big", extra=["--idle-exit", "0"])
    try:
        e.wait_serving()
        c = Client(e)
        c.hello()
        filler = "m" * 1000
        media = {"m%d" % i: {"path": "C:/%s/%d.mov" % (filler, i)} for i in range(3200)}
        program = {"rev": 5, "media": media, "playlists": []}
        text = json.dumps({"id": 1, "cmd": "program", "program": program})
        check(len(text) > 3 * 1024 * 1024, "program size %d" % len(text))
        c.send_raw(text)
        check_eq(c.reply(60), {"event": "reply", "id": 1, "ok": True}, "3 MiB program")
        check_eq(c.request({"id": 2, "cmd": "hello"})["program_rev"], 5, "program_rev")
        # Over 64 MiB: the engine ends the connection; the next client is served normally.
        c.send_raw('{"id":3,"cmd":"program","program":{"rev":6,"x":"' + "z" * (65 * 1024 * 1024) + '"}}')
        check(c.closed.wait(60), "connection not ended by a 65 MiB message")
        c.close()
        c2 = Client(e)
        r = c2.hello()
        check_eq(r["program_rev"], 5, "program after the oversized message")
        c2.close()
    finally:
        e.kill()


SHOW = {
    "rev": 1,
    "media": {"m": {"path": "C:/show/m.mov", "duration": 30}},
    "playlists": [
        {"id": "P", "layer": 2, "items": [{"id": "a", "media": "m"}, {"id": "b", "media": "m"}]},
        {"id": "Q", "layer": 3, "items": [{"id": "q", "media": "m"}]},
        {"id": "R", "layer": 7, "items": [{"id": "r", "media": "m"}]},
    ],
}


def points(status):
    return {entry["layer"]: entry["point"] for entry in status["resumes"]}


def case_playback():
    # The layers open their media: a picture that exists keeps them playing.
    picture = os.path.join(WORK, "m.png")
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=gray:s=64x36", "-frames:v", "1",
                    picture], check=True)
    show = json.loads(json.dumps(SHOW))
    show["media"]["m"]["path"] = winpath(picture)
    e = Engine("play", extra=["--idle-exit", "0"])
    try:
        e.wait_serving()
        c = Client(e)
        c.hello()
        check(c.request({"id": 1, "cmd": "program", "program": show})["ok"], "program")
        refusals = [
            ({"cmd": "play", "target": {"kind": "playlist", "id": "P"}, "when": "later"},
             "when must be now, after_clip or after_playlist"),
            ({"cmd": "play", "target": {"kind": "playlist", "id": "nope"}}, "That playlist does not exist"),
            ({"cmd": "play", "target": {"kind": "clip", "id": "P", "item": "zz"}}, "That clip is not in the playlist"),
            ({"cmd": "play", "target": {"kind": "sideways", "id": "P"}, "layer": 4}, "Unknown target"),
            ({"cmd": "play", "target": {"kind": "chain", "id": "nope"}}, "That chain does not exist"),
            ({"cmd": "transport", "action": "next", "layer": 9}, "Nothing is playing"),
            ({"cmd": "transport", "action": "jump"}, "unknown transport action"),
            ({"cmd": "resume", "layer": 2, "point": {"state": "stopped"}}, None),
        ]
        for request, error in refusals:
            r = c.request(request)
            check(r["ok"] is False, "%s: %r" % (request, r))
            if error is not None:
                check_eq(r["error"], error, json.dumps(request))
        # "black" and "stop" for every layer never fail.
        check(c.request({"cmd": "play", "target": {"kind": "stop"}})["ok"], "stop everywhere")

        check(c.request({"id": 2, "cmd": "play", "target": {"kind": "playlist", "id": "P"}})["ok"], "play P")
        s = c.status(lambda m: m.get("layer") == 2 and m.get("state") == "playing")
        check_eq((s["playlist"], s["item"]), ("P", "a"), "front layer")
        # Layer 4 was made by the refused play on it, 9 by "next" on it.
        check_eq(sorted(points(s)), [1, 2, 4, 9], "layers made so far")
        check(c.request({"cmd": "transport", "action": "next", "layer": 2})["ok"], "next")
        c.status(lambda m: m.get("layer") == 2 and m.get("item") == "b")
        check(c.request({"cmd": "transport", "action": "toggle", "layer": 2})["ok"], "toggle")
        c.status(lambda m: m.get("layer") == 2 and m.get("state") == "paused")
        check(c.request({"cmd": "transport", "action": "toggle"})["ok"], "toggle all")
        c.status(lambda m: m.get("layer") == 2 and m.get("state") == "playing")

        # Schedule: switches without an id or with an unknown "when" are dropped; a playlist switch
        # makes the layer it plays on.
        at = time.time() + 300
        sw = {"cmd": "schedule", "switches": [
            {"id": "s1", "at": at, "target": {"kind": "playlist", "id": "R"}},
            {"at": at, "target": {"kind": "playlist", "id": "Q"}},
            {"id": "s3", "at": at, "when": "someday", "target": {"kind": "playlist", "id": "Q"}},
            {"id": "s4", "at": at, "target": {"kind": "black"}}]}
        r = c.request(sw)
        check_eq(r, {"armed": 2, "event": "reply", "id": None, "ok": True}, "schedule")
        s = c.status(lambda m: 7 in points(m))
        # s1 on layer 7, s4 ("black") on every one of the five layers.
        check_eq(s["armed"], 6, "armed over all layers")
        check_eq(c.request({"cmd": "schedule", "switches": []})["armed"], 0, "empty schedule")
        c.status(lambda m: m["armed"] == 0)

        # A new program moves P to layer 4: the layer playing it follows, its serial and state with it.
        moved = json.loads(json.dumps(show))
        moved["rev"] = 2
        moved["playlists"][0]["layer"] = 4
        check(c.request({"cmd": "program", "program": moved})["ok"], "program rev 2")
        s = c.status(lambda m: m.get("rev") == 2 and m.get("layer") == 4)
        pts = points(s)
        check_eq(pts[4]["playlist"], "P", "re-seated layer")
        check_eq(pts[4]["item"], "b", "re-seated layer keeps its item")
        check(pts[2]["state"] == "stopped" and sorted(pts) == [1, 2, 4, 7, 9], "the idle layer 4 moved to 2: %r" % pts)
        check_eq(c.request({"cmd": "program", "program": []})["error"], "the program is not an object", "bad program")

        # Transport log lines name the action, the layer and the layers reached.
        check(c.request({"cmd": "transport", "action": "pause", "layer": 4, "alone": True})["ok"], "alone")
        check(c.request({"cmd": "transport", "action": "jump"})["ok"] is False, "jump")
        check(c.request({"cmd": "quit"})["ok"], "quit")
        check_eq(e.wait_exit(), 0, "exit")
        log = e.log()
        check("] transport pause layer=4 alone -> 4\n" in log, log)
        check("] transport jump layer=0 -> 1,2,4,7,9\n" in log, log)
        c.close()
    finally:
        e.kill()


CASES = [case_key_files, case_start_line_and_second_engine, case_idle_exit, case_quit_and_log_format,
         case_hello_and_ids, case_not_authorised, case_big_messages, case_playback]


def run_cases(cases, *args, only=None, timing=()):
    """Runs each case (or those named in `only`) with args; the exit code of the script.

    `timing` names the cases that measure real time (rates, durations). ctest runs a script twice:
    NUVRA_E2E_PART=logic runs every other case, once, and NUVRA_E2E_PART=timing runs these, in an entry
    labelled "timing" that tools/test may try a second time; so no retry ever covers a logic case.
    Without the variable (by hand) every case runs."""
    only = ONLY if only is None else only
    part = os.environ.get("NUVRA_E2E_PART", "")
    check(part in ("", "logic", "timing"), "NUVRA_E2E_PART must be logic or timing, not %r" % part)
    check(all(case in cases for case in timing), "a timing case missing from the cases")
    if part == "timing":
        cases = [case for case in cases if case in timing]
        check(cases, "NUVRA_E2E_PART=timing for a script without timing cases")
    elif part == "logic":
        cases = [case for case in cases if case not in timing]
        if timing:
            print("timing cases, run in an entry of their own: %s" % ", ".join(c.__name__[5:] for c in timing))
    passed = failed = 0
    for case in cases:
        if only and case.__name__[5:] not in only:
            continue
        started = time.time()
        try:
            case(*args)
            passed += 1
            print("ok: %s (%.1f s)" % (case.__name__[5:], time.time() - started), flush=True)
        except Exception:
            failed += 1
            print("FAIL: %s\n%s" % (case.__name__[5:], traceback.format_exc()), flush=True)
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


def main():
    return run_cases(CASES)

if __name__ == "__main__":
    sys.exit(main())
