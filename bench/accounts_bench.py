#!/usr/bin/env python3
"""Times python3's json reading and writing an accounts file.

Usage: accounts_bench.py FILE ; prints "<case>/<encoder> <seconds per call>"
lines, the best of several rounds in wall time, and "<case>/<encoder>/cpu
<seconds>" lines, the same in processor time (the machine may be shared):
  read_write          json.loads of the file's text, json.dumps(ensure_ascii=False)
                      written back to the file
  read_write_durable  the same, written as a new file that is synced and then
                      renamed over the old one, the folder synced after the rename
each with indent=2 (pure_python: the encoder the program's own form runs) and
indent=None (c_encoder: the honest floor).
"""
import json
import os
import sys
import time

from baseline_timing import ENCODERS, best, require_json_accelerator


def main():
    require_json_accelerator()
    path = sys.argv[1]

    with open(path, encoding="utf-8") as f:
        original = f.read()

    def read_write(indent):
        with open(path, encoding="utf-8") as f:
            data = json.loads(f.read())
        with open(path, "w", encoding="utf-8", newline="\n") as f:
            f.write(json.dumps(data, indent=indent, ensure_ascii=False) + "\n")

    def read_write_durable(indent):
        with open(path, encoding="utf-8") as f:
            data = json.loads(f.read())
        tmp = path + ".bench.tmp"
        with open(tmp, "w", encoding="utf-8", newline="\n") as f:
            f.write(json.dumps(data, indent=indent, ensure_ascii=False) + "\n")
            f.flush()
            os.fsync(f.fileno())
        os.replace(tmp, path)
        fd = os.open(os.path.dirname(path) or ".", os.O_RDONLY | os.O_DIRECTORY)
        try:
            os.fsync(fd)
        finally:
            os.close(fd)

    for case in (read_write, read_write_durable):
        for encoder, indent in ENCODERS:
            # Each case reads the file as the program wrote it.
            with open(path, "w", encoding="utf-8", newline="\n") as f:
                f.write(original)
            print("%s/%s %.9f" % (case.__name__, encoder, best(lambda: case(indent))))
            print("%s/%s/cpu %.9f" % (case.__name__, encoder,
                                      best(lambda: case(indent), timer=time.process_time)))


if __name__ == "__main__":
    main()
