#!/usr/bin/env python3
"""Times kezhost showing files full page, as whole processes.

For each file: the median over RUNS runs of the wall time until kezhost has
taken its screenshot and ended, and of its peak memory (the maximum resident
set of the process, from wait4), with the machine's load beside. Each run is
bounded by an address-space limit and a timeout, for hostile files.

    measure.py KEZHOST_DIR FILE... [--runs N] [--limit-mb MB] [--timeout S]
               [--script FILE]
"""
import argparse
import os
import resource
import statistics
import subprocess
import tempfile
import time


def run_once(kezhost, path, limit, timeout, script, shot):
    def bound():
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

    args = [kezhost, "--headless", "--size", "800x600"]
    args += ["--script", script] if script else ["--screenshot", shot]
    start = time.perf_counter()
    child = subprocess.Popen(args + [path], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                             preexec_fn=bound)
    deadline = start + timeout
    while True:
        pid, status, usage = os.wait4(child.pid, os.WNOHANG)
        if pid:
            return time.perf_counter() - start, usage.ru_maxrss / 1024, os.waitstatus_to_exitcode(status)
        if time.perf_counter() > deadline:
            child.kill()
            _, status, usage = os.wait4(child.pid, 0)
            return timeout, usage.ru_maxrss / 1024, "timeout"
        time.sleep(0.002)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("kezhost_dir")
    parser.add_argument("files", nargs="+")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--limit-mb", type=int, default=3000)
    parser.add_argument("--timeout", type=float, default=60)
    parser.add_argument("--script")
    a = parser.parse_args()
    kezhost = os.path.join(a.kezhost_dir, "kezhost")
    with tempfile.TemporaryDirectory() as tmp:
        for path in a.files:
            times, peaks, codes = [], [], set()
            for _ in range(a.runs):
                t, m, code = run_once(kezhost, path, a.limit_mb << 20, a.timeout, a.script,
                                      os.path.join(tmp, "shot.png"))
                times.append(t)
                peaks.append(m)
                codes.add(code)
            load = open("/proc/loadavg").read().split()[:3]
            print("%-26s %8.3f s %8.0f MB  exit %s  load %s" %
                  (os.path.basename(path), statistics.median(times), statistics.median(peaks),
                   ",".join(str(c) for c in sorted(codes, key=str)), " ".join(load)), flush=True)


if __name__ == "__main__":
    main()
