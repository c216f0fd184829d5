#!/usr/bin/env python3
"""Times python3's json.loads plus json.dumps(indent=2) of one document.

Usage: settings_bench.py FILE ; prints "<CPU seconds per call>", the best of
several rounds (CPU time, as the machine may be shared).
"""
import json
import sys
import time

from baseline_timing import best, require_json_accelerator


def main():
    require_json_accelerator()
    with open(sys.argv[1], encoding="utf-8") as f:
        text = f.read()
    print("%.9f" % best(lambda: json.dumps(json.loads(text), indent=2), timer=time.process_time))


if __name__ == "__main__":
    main()
