#!/usr/bin/env python3
"""Times python3's json reading and writing an accounts file.

Usage: accounts_bench.py FILE ; prints "<case> <seconds per call>" lines, the
best of several rounds:
  read_write          json.loads of the file's text, json.dumps(indent=2,
                      ensure_ascii=False) written back to the file
  read_write_durable  the same, written as a new file that is synced and then
                      renamed over the old one
"""
import json
import os
import sys

from baseline_timing import best, require_json_accelerator


def main():
    require_json_accelerator()
    path = sys.argv[1]

    def read_write():
        with open(path, encoding="utf-8") as f:
            data = json.loads(f.read())
        with open(path, "w", encoding="utf-8", newline="\n") as f:
            f.write(json.dumps(data, indent=2, ensure_ascii=False) + "\n")

    def read_write_durable():
        with open(path, encoding="utf-8") as f:
            data = json.loads(f.read())
        tmp = path + ".bench.tmp"
        with open(tmp, "w", encoding="utf-8", newline="\n") as f:
            f.write(json.dumps(data, indent=2, ensure_ascii=False) + "\n")
            f.flush()
            os.fsync(f.fileno())
        os.replace(tmp, path)

    print("read_write %.9f" % best(read_write))
    print("read_write_durable %.9f" % best(read_write_durable))


if __name__ == "__main__":
    main()
