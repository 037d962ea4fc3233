#!/usr/bin/env python3
"""The vector index of a whole program on an indexed vault whose chunks all have stored vectors:
its build time and the program's resident memory after the build and over a long search series.

  memory_driver.py mcp VELLORAN VAULT SEARCHES
  memory_driver.py desktop DESKTOP_DRIVER VAULT SEARCHES

mcp: `VELLORAN mcp --vault VAULT` over standard input and output; desktop: the desktop program's
back end (tools/desktop_driver) opening VAULT, whose embed worker builds the index when idle. In
both, the build is timed from the program's start to the log line "vector index: built"; then
SEARCHES hybrid searches run one after the other, every answer checked. Prints, one per line:

  build S logged_ms MS read_ms MS link_ms MS exact_ms MS
                              seconds from start to the built index, and the build's own figures
                              as the log gives them (its whole time, the parts spent reading the
                              stored vectors, linking the points and giving the graph the vectors
                              themselves; 0 when the log gives none)
  rss PHASE TOTAL ANON FILE   resident memory in MiB (all, anonymous, file-backed) at PHASE:
                              "built", then "search-N" after every tenth of the series
  maps PHASE N MIB            the memory maps of the index database at PHASE: how many, and the
                              MiB resident through them (a page mapped twice counts twice)
  peak MIB                    the process's high-water mark of resident memory at the end
  search_p50 MS

The program's data folders come from the environment.
"""
import json
import re
import subprocess
import sys
import threading
import time

WORDS = ["index", "vault", "note", "search", "graph", "memory", "river", "garden", "signal", "window", "planet",
         "copper", "lantern", "harbor", "meadow", "quartz", "violet", "summit", "anchor", "binary", "cascade", "delta",
         "ember", "fabric", "glacier", "hollow", "island", "jungle", "kernel", "ledger", "marble", "nectar", "orbit",
         "pillar", "quiver", "raven", "saddle", "timber", "umbra", "vector"]


def query(i):
    """The i-th query of the series: two words, a different pair for each of the first hundreds."""
    a = WORDS[i % len(WORDS)]
    b = WORDS[(i // len(WORDS) + 1 + i) % len(WORDS)]
    return a if a == b else f"{a} {b}"


def status(pid):
    fields = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, value = line.partition(":")
            if key in ("VmRSS", "RssAnon", "RssFile", "RssShmem", "VmHWM"):
                fields[key] = int(value.split()[0]) / 1024
    return fields


def database_maps(pid):
    """The mappings of the index database file (meta.db) and the MiB resident through them."""
    count, rss_kb, current = 0, 0, False
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            head = line.split()
            if head and "-" in head[0] and len(head) >= 5:
                current = len(head) >= 6 and head[-1].endswith("/meta.db")
                count += current
            elif current and head and head[0] == "Rss:":
                rss_kb += int(head[1])
    return count, rss_kb / 1024


class Program:
    def __init__(self, argv):
        self.started = time.monotonic()
        self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     text=True, encoding="utf-8")
        self.built = None
        self.logged = {}
        self.log = []
        self.next_id = 0
        threading.Thread(target=self._watch_log, daemon=True).start()

    def _watch_log(self):
        for line in self.proc.stderr:
            self.log.append(line)
            if "vector index: built" in line and self.built is None:
                for key in ("ms", "read_ms", "link_ms", "exact_ms"):
                    m = re.search(rf" {key}=(\d+)", line)
                    self.logged[key] = int(m.group(1)) if m else 0
                self.built = time.monotonic() - self.started

    def send(self, message):
        self.proc.stdin.write(json.dumps(message) + "\n")
        self.proc.stdin.flush()

    def read(self, want_id):
        while True:
            line = self.proc.stdout.readline()
            if not line:
                sys.exit("memory_driver: the program ended:\n" + "".join(self.log[-20:]))
            message = json.loads(line)
            if message.get("id") == want_id:
                return message

    def wait_built(self, limit_s=1800):
        deadline = time.monotonic() + limit_s
        while self.built is None:
            if time.monotonic() > deadline or self.proc.poll() is not None:
                sys.exit("memory_driver: no build logged:\n" + "".join(self.log[-20:]))
            time.sleep(0.05)

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=120)


def mcp_session(exe, vault):
    p = Program([exe, "mcp", "--vault", vault])

    def call(method, params):
        p.next_id += 1
        p.send({"jsonrpc": "2.0", "id": p.next_id, "method": method, "params": params})
        answer = p.read(p.next_id)
        if "result" not in answer:
            sys.exit(f"memory_driver: {method}: {answer}")
        return answer["result"]

    call("initialize", {"protocolVersion": "2024-11-05", "capabilities": {},
                        "clientInfo": {"name": "memory-bench", "version": "1"}})
    p.send({"jsonrpc": "2.0", "method": "notifications/initialized"})

    def search(query):
        result = call("tools/call", {"name": "search_notes", "arguments": {"query": query, "mode": "hybrid"}})
        body = json.loads(result["content"][0]["text"])
        if result.get("isError") or body.get("mode") != "hybrid" or body.get("count", 0) == 0:
            sys.exit(f"memory_driver: search answered {str(result)[:300]}")

    return p, search


def desktop_session(exe, vault):
    p = Program([exe])

    def call(cmd, args):
        p.next_id += 1
        p.send({"id": p.next_id, "cmd": cmd, "args": args})
        answer = p.read(p.next_id)
        if "ok" not in answer:
            sys.exit(f"memory_driver: {cmd}: {answer}")
        return answer["ok"]

    call("vault_pick_existing", {"path": vault})

    def search(query):
        if not call("search_notes", {"query": query}):
            sys.exit(f"memory_driver: search '{query}' answered nothing")

    return p, search


def main():
    mode, exe, vault, searches = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    p, search = (mcp_session if mode == "mcp" else desktop_session)(exe, vault)
    p.wait_built()
    times = " ".join(f"{'logged_ms' if k == 'ms' else k} {v}" for k, v in p.logged.items())
    print(f"build {p.built:.3f} {times}")
    pid = p.proc.pid

    def rss(phase):
        s = status(pid)
        print(f"rss {phase} {s['VmRSS']:.0f} {s['RssAnon']:.0f} {s['RssFile']:.0f}", flush=True)
        maps, mapped = database_maps(pid)
        print(f"maps {phase} {maps} {mapped:.0f}", flush=True)

    rss("built")
    took = []
    step = max(1, searches // 10)
    for i in range(searches):
        t = time.monotonic()
        search(query(i))
        took.append(time.monotonic() - t)
        if (i + 1) % step == 0:
            rss(f"search-{i + 1}")
    print(f"peak {status(pid)['VmHWM']:.0f}")
    if took:
        took.sort()
        print(f"search_p50 {took[len(took) // 2] * 1000:.2f}")
    p.close()


if __name__ == "__main__":
    main()
