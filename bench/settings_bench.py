#!/usr/bin/env python3
"""Times python3's json.loads plus json.dumps of one document.

Usage: settings_bench.py FILE ; prints "<encoder> <CPU seconds per call>" lines,
the best of several rounds (CPU time, as the machine may be shared), for
indent=2 (pure_python) and indent=None (c_encoder, the honest floor).
"""
import json
import sys
import time

from baseline_timing import ENCODERS, best, require_json_accelerator


def main():
    require_json_accelerator()
    with open(sys.argv[1], encoding="utf-8") as f:
        text = f.read()
    for encoder, indent in ENCODERS:
        seconds = best(lambda: json.dumps(json.loads(text), indent=indent), timer=time.process_time)
        print("%s %.9f" % (encoder, seconds))


if __name__ == "__main__":
    main()
