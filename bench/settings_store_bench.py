#!/usr/bin/env python3
"""Times python3 reading a settings file with json and writing it back.

Usage: settings_store_bench.py FILE ; prints "<CPU seconds per call>
<identical>", the best of several rounds (CPU time, as the machine may be
shared), and whether json.dumps(indent=2, ensure_ascii=False) of the parsed
file gives the file's bytes again.
"""
import json
import json.decoder
import json.encoder
import os
import sys
import time
import timeit


def main():
    if json.decoder.c_scanstring is None or json.encoder.c_make_encoder is None:
        raise SystemExit("python3's json C accelerator is missing")
    source = sys.argv[1]
    target = source + ".python"

    def round_trip():
        with open(source, encoding="utf-8") as f:
            payload = json.load(f)
        payload["last_selected_index"] = 1
        with open(target, "w", encoding="utf-8") as f:
            json.dump(payload, f, indent=2, ensure_ascii=False)

    timer = timeit.Timer(round_trip, timer=time.process_time)
    number, _ = timer.autorange()
    seconds = min(timer.repeat(repeat=5, number=number)) / number
    with open(source, encoding="utf-8") as f:
        text = f.read()
    identical = json.dumps(json.loads(text), indent=2, ensure_ascii=False) == text
    os.remove(target)
    print("%.9f %d" % (seconds, identical))


if __name__ == "__main__":
    main()
