#!/usr/bin/env python3
"""e2e_client_start.py: the end-to-end tests' Client starts pipe_client again only when it ended
before it ran (exit 1, not a word, nothing received), never a client that spoke or was refused.
A stand-in for wine-run plays pipe_client's part, so no Wine is needed."""
import os
import stat
import sys
import tempfile

here = os.path.dirname(os.path.abspath(__file__))
work = tempfile.mkdtemp(prefix="nuvra-client-start-")
runner = os.path.join(work, "wine-run")
# Each start takes the next word of the plan: "silent" ends at once with exit 1 and no word, "refused"
# says it cannot connect (exit 2), "spoke" says something and ends with exit 1, "ok" connects and
# answers every request.
with open(runner, "w") as f:
    f.write('''#!/usr/bin/env python3
import json, os, sys
work = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(work, "plan")) as f:
    plan = f.read().split()
starts = os.path.join(work, "starts")
n = len(open(starts).read()) if os.path.exists(starts) else 0
with open(starts, "a") as f:
    f.write("x")
step = plan[min(n, len(plan) - 1)]
if step == "silent":
    sys.exit(1)
if step == "refused":
    sys.stderr.write("pipe_client: cannot connect (error 2)\\r\\n")
    sys.exit(2)
if step == "spoke":
    sys.stderr.write("something went wrong\\r\\n")
    sys.exit(1)
sys.stderr.write("pipe_client: connected\\r\\n")
sys.stderr.flush()
for line in sys.stdin:
    request = json.loads(line)
    print(json.dumps({"event": "reply", "id": request.get("id"), "ok": True}), flush=True)
''')
os.chmod(runner, os.stat(runner).st_mode | stat.S_IXUSR)

sys.argv = [sys.argv[0], runner, "engine.exe", "pipe_client.exe"]
sys.path.insert(0, here)
import engine_e2e as e2e  # noqa: E402


class FakeEngine:
    pipe = r"\\.\pipe\nuvra-client-start"


failures = []
# plan of starts | starts wanted | hello answered
table = [
    ("ok", 1, True),
    ("silent ok", 2, True),
    ("silent silent ok", 3, True),
    ("silent silent silent ok", 3, False),  # three tries, then the case sees the failure
    ("refused ok", 1, False),
    ("spoke ok", 1, False),
]
for plan, starts_wanted, answered in table:
    with open(os.path.join(work, "plan"), "w") as f:
        f.write(plan)
    if os.path.exists(os.path.join(work, "starts")):
        os.remove(os.path.join(work, "starts"))
    c = e2e.Client(FakeEngine())
    try:
        got = c.request({"id": "hello", "cmd": "hello"}, timeout=3)["ok"] is True
    except AssertionError:
        got = False
    c.close()
    starts = len(open(os.path.join(work, "starts")).read())
    if (starts, got) != (starts_wanted, answered):
        failures.append("%s: %d starts, answered %s; wanted %d, %s" % (plan, starts, got, starts_wanted, answered))
        print("FAIL:", failures[-1])

print("%d of %d plans as wanted" % (len(table) - len(failures), len(table)))
sys.exit(1 if failures else 0)
