#!/usr/bin/env python3
"""Times python3's json on the documents the JSON benchmark wrote.

Usage: json_bench.py NAME=FILE... ; prints "<op>/<name> <seconds per call>" lines,
the best of several rounds, for json.loads, json.dumps (compact) and
json.dumps(indent=2).
"""
import json
import json.decoder
import json.encoder
import sys
import timeit


def best(fn):
    timer = timeit.Timer(fn)
    number, _ = timer.autorange()
    return min(timer.repeat(repeat=5, number=number)) / number


def main():
    if json.decoder.c_scanstring is None or json.encoder.c_make_encoder is None:
        raise SystemExit("python3's json C accelerator is missing")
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
