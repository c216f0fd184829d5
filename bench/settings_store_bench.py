#!/usr/bin/env python3
"""Times python3 reading a settings file with json and writing it back.

Usage: settings_store_bench.py FILE ; prints "seconds <CPU seconds per call>"
and "identical <0 or 1>" lines, the best of several rounds (CPU time, as the machine may be
shared), and whether json.dumps(indent=2, ensure_ascii=False) of the parsed
file gives the file's bytes again.
"""
import json
import os
import sys
import time

from baseline_timing import best, require_json_accelerator


def main():
    require_json_accelerator()
    source = sys.argv[1]
    target = source + ".python"

    def round_trip():
        with open(source, encoding="utf-8") as f:
            payload = json.load(f)
        payload["last_selected_index"] = 1
        with open(target, "w", encoding="utf-8") as f:
            json.dump(payload, f, indent=2, ensure_ascii=False)

    seconds = best(round_trip, timer=time.process_time)
    with open(source, encoding="utf-8") as f:
        text = f.read()
    identical = json.dumps(json.loads(text), indent=2, ensure_ascii=False) == text
    os.remove(target)
    print("seconds %.9f" % seconds)
    print("identical %d" % identical)


if __name__ == "__main__":
    main()
