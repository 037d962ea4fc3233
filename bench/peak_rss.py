#!/usr/bin/env python3
"""Runs a command and reports the peaks of its resident memory, sampled every 20 ms from
/proc/PID/status: all of it, the anonymous part (the process's own memory) and the file-backed
part (pages of files it maps, such as a database read through a memory map), each in MiB, and
the kernel's own high-water mark of the whole at the end. The command's output passes through.

  peak_rss.py COMMAND [ARG ...]

Prints one line on standard error: "peak_rss total MIB anon MIB file MIB hwm MIB".
"""
import subprocess
import sys
import time


def sample(pid):
    fields = {}
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                key, _, value = line.partition(":")
                if key in ("VmRSS", "RssAnon", "RssFile", "VmHWM"):
                    fields[key] = int(value.split()[0]) / 1024
    except OSError:
        pass
    return fields


def main():
    proc = subprocess.Popen(sys.argv[1:])
    peak = {"VmRSS": 0, "RssAnon": 0, "RssFile": 0, "VmHWM": 0}
    while proc.poll() is None:
        for key, value in sample(proc.pid).items():
            peak[key] = max(peak[key], value)
        time.sleep(0.02)
    print(f"peak_rss total {peak['VmRSS']:.0f} anon {peak['RssAnon']:.0f} file {peak['RssFile']:.0f} "
          f"hwm {peak['VmHWM']:.0f}", file=sys.stderr)
    sys.exit(proc.returncode)


if __name__ == "__main__":
    main()
