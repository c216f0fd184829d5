#!/usr/bin/env python3
"""Times python3 reading a settings file with json and writing it back.

Usage: settings_store_bench.py FILE ; prints "seconds/<encoder> <CPU seconds per
call>" lines, the best of several rounds (CPU time, as the machine may be shared),
for indent=2 (pure_python) and indent=None (c_encoder, the honest floor), and an
"identical <0 or 1>" line: whether json.dumps(indent=2, ensure_ascii=False) of the
parsed file gives the file's bytes again.
"""
import json
import os
import sys
import time

from baseline_timing import ENCODERS, best, require_json_accelerator


def main():
    require_json_accelerator()
    source = sys.argv[1]
    target = source + ".python"

    def round_trip(indent):
        with open(source, encoding="utf-8") as f:
            payload = json.load(f)
        payload["last_selected_index"] = 1
        with open(target, "w", encoding="utf-8") as f:
            # json.dump streams through the pure-Python encoder whatever the indent.
            f.write(json.dumps(payload, indent=indent, ensure_ascii=False))

    seconds = {e: best(lambda: round_trip(i), timer=time.process_time) for e, i in ENCODERS}
    with open(source, encoding="utf-8") as f:
        text = f.read()
    identical = json.dumps(json.loads(text), indent=2, ensure_ascii=False) == text
    os.remove(target)
    for encoder, figure in seconds.items():
        print("seconds/%s %.9f" % (encoder, figure))
    print("identical %d" % identical)


if __name__ == "__main__":
    main()
