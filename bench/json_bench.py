#!/usr/bin/env python3
"""Times python3's json on the documents the JSON benchmark wrote.

Usage: json_bench.py NAME=FILE... ; prints "<op>/<name> <seconds per call>" lines,
the best of several rounds, for json.loads, json.dumps (compact) and
json.dumps(indent=2), the last both as "dumps_indent2/<name>/pure_python" (what
indent=2 runs) and "dumps_indent2/<name>/c_encoder" (indent=None, the floor).
"""
import json
import sys

from baseline_timing import ENCODERS, best, require_json_accelerator


def main():
    require_json_accelerator()
    for arg in sys.argv[1:]:
        name, path = arg.split("=", 1)
        with open(path, encoding="utf-8") as f:
            text = f.read()
        value = json.loads(text)
        print("loads/%s %.9f" % (name, best(lambda: json.loads(text))))
        compact = best(lambda: json.dumps(value))
        print("dumps/%s %.9f" % (name, compact))
        for encoder, indent in ENCODERS:
            # indent=None is the compact dump just timed.
            seconds = compact if indent is None else best(lambda: json.dumps(value, indent=indent))
            print("dumps_indent2/%s/%s %.9f" % (name, encoder, seconds))


if __name__ == "__main__":
    main()
