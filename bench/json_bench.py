#!/usr/bin/env python3
"""Times python3's json on the documents the JSON benchmark wrote.

Usage: json_bench.py NAME=FILE... ; prints "<op>/<name> <seconds per call>" lines,
the best of several rounds, for json.loads, json.dumps (compact) and
json.dumps(indent=2).
"""
import json
import sys

from baseline_timing import best, require_json_accelerator


def main():
    require_json_accelerator()
    for arg in sys.argv[1:]:
        name, path = arg.split("=", 1)
        with open(path, encoding="utf-8") as f:
            text = f.read()
        value = json.loads(text)
        print("loads/%s %.9f" % (name, best(lambda: json.loads(text))))
        print("dumps/%s %.9f" % (name, best(lambda: json.dumps(value))))
        print("dumps_indent2/%s %.9f" % (name, best(lambda: json.dumps(value, indent=2))))


if __name__ == "__main__":
    main()
