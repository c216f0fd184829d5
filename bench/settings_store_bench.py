#!/usr/bin/env python3
"""Times python3 reading a settings file with json and durably rewriting it.

Usage: settings_store_bench.py FILE ; prints "c_encoder_seconds <CPU seconds per
call>" (json.dump with indent=None: CPython's C encoder, the honest floor),
"python_encoder_seconds <...>" (indent=2, ensure_ascii=False, as the file is
written: CPython then runs its pure-Python encoder), each the best of several
rounds (CPU time, as the machine may be shared), and "identical <0 or 1>":
whether the indent=2 dump of the parsed file gives the file's bytes again. The
rewrite is durable as ours is: a new file beside the target, synced, renamed
over it, and the folder synced after the rename.
"""
import json
import os
import sys
import time

from baseline_timing import best, require_json_accelerator


def sync_folder(folder):
    fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
    try:
        os.fsync(fd)
    finally:
        os.close(fd)


def main():
    require_json_accelerator()
    source = sys.argv[1]
    target = source + ".python"
    temporary = target + ".tmp"

    def round_trip(indent):
        with open(source, encoding="utf-8") as f:
            payload = json.load(f)
        payload["last_selected_index"] = 1
        with open(temporary, "w", encoding="utf-8") as f:
            json.dump(payload, f, indent=indent, ensure_ascii=False)
            f.flush()
            os.fsync(f.fileno())
        os.replace(temporary, target)
        sync_folder(os.path.dirname(target) or ".")

    c_encoder = best(lambda: round_trip(None), timer=time.process_time)
    python_encoder = best(lambda: round_trip(2), timer=time.process_time)
    with open(source, encoding="utf-8") as f:
        text = f.read()
    identical = json.dumps(json.loads(text), indent=2, ensure_ascii=False) == text
    os.remove(target)
    print("c_encoder_seconds %.9f" % c_encoder)
    print("python_encoder_seconds %.9f" % python_encoder)
    print("identical %d" % identical)


if __name__ == "__main__":
    main()
