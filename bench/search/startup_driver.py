#!/usr/bin/env python3
"""Start-up of `velloran mcp` over standard input and output on an indexed vault whose chunks all
have stored vectors: the time from starting the process to the answer of `initialize` (serving),
the first hybrid search, and, while the vector index is still being built in the background, a
hybrid search every second until the log says it is built. Every answer is checked.

  startup_driver.py VELLORAN VAULT QUERY [nowait]

Prints "serving S", "first_search S", "index_built S" (seconds since the start) and
"searches_while_building N P50_MS". With "nowait" (a program that builds its index before
serving and logs no build of its own) it stops after the first search.
"""
import json
import subprocess
import sys
import threading
import time


def main():
    exe, vault, query = sys.argv[1:4]
    wait = len(sys.argv) < 5 or sys.argv[4] != "nowait"
    started = time.monotonic()
    proc = subprocess.Popen([exe, "mcp", "--vault", vault], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True, encoding="utf-8")
    built = {}

    def watch_log():
        for line in proc.stderr:
            if "vector index: built" in line and "at" not in built:
                built["at"] = time.monotonic() - started

    threading.Thread(target=watch_log, daemon=True).start()
    next_id = [0]

    def call(method, params):
        next_id[0] += 1
        proc.stdin.write(json.dumps({"jsonrpc": "2.0", "id": next_id[0], "method": method, "params": params}) + "\n")
        proc.stdin.flush()
        line = proc.stdout.readline()
        if not line:
            sys.exit("startup_driver: the server ended")
        answer = json.loads(line)
        if "result" not in answer:
            sys.exit(f"startup_driver: {method}: {line[:300]}")
        return answer["result"]

    def search():
        t = time.monotonic()
        result = call("tools/call", {"name": "search_notes", "arguments": {"query": query, "mode": "hybrid"}})
        took = time.monotonic() - t
        if result.get("isError"):
            sys.exit(f"startup_driver: search failed: {result}")
        body = json.loads(result["content"][0]["text"])
        if body.get("mode") != "hybrid" or body.get("count", 0) == 0:
            sys.exit(f"startup_driver: search answered {body.get('mode')} with {body.get('count')} results")
        return took

    info = call("initialize", {"protocolVersion": "2024-11-05", "capabilities": {},
                               "clientInfo": {"name": "startup-bench", "version": "1"}})
    if "serverInfo" not in info:
        sys.exit(f"startup_driver: initialize answered {info}")
    serving = time.monotonic() - started
    proc.stdin.write(json.dumps({"jsonrpc": "2.0", "method": "notifications/initialized"}) + "\n")
    proc.stdin.flush()
    search()
    first = time.monotonic() - started
    while_building = []
    deadline = time.monotonic() + 600
    while wait and "at" not in built:
        if time.monotonic() > deadline:
            sys.exit("startup_driver: no build logged within 600 s")
        time.sleep(1)
        if "at" not in built:
            while_building.append(search())
    print(f"serving {serving:.3f}")
    print(f"first_search {first:.3f}")
    if "at" in built:
        print(f"index_built {built['at']:.3f}")
    if while_building:
        ms = sorted(x * 1000 for x in while_building)
        print(f"searches_while_building {len(ms)} {ms[len(ms) // 2]:.1f}")
    proc.stdin.close()
    proc.wait(timeout=60)


if __name__ == "__main__":
    main()
