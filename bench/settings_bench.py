#!/usr/bin/env python3
"""Times python3's json.loads plus json.dumps(indent=2) of one document.

Usage: settings_bench.py FILE ; prints "<CPU seconds per call>", the best of
several rounds (CPU time, as the machine may be shared).
"""
import json
import json.decoder
import json.encoder
import sys
import time
import timeit


def main():
    if json.decoder.c_scanstring is None or json.encoder.c_make_encoder is None:
        raise SystemExit("python3's json C accelerator is missing")
    with open(sys.argv[1], encoding="utf-8") as f:
        text = f.read()
    timer = timeit.Timer(lambda: json.dumps(json.loads(text), indent=2), timer=time.process_time)
    number, _ = timer.autorange()
    print("%.9f" % (min(timer.repeat(repeat=5, number=number)) / number))


if __name__ == "__main__":
    main()
