"""Timing shared by the python3 baselines of the benchmarks."""
import json.decoder
import json.encoder
import time
import timeit


def best(fn, timer=time.perf_counter):
    """Seconds per call: the best of five rounds of as many calls as fill 0.2 s."""
    t = timeit.Timer(fn, timer=timer)
    number, _ = t.autorange()
    return min(t.repeat(repeat=5, number=number)) / number


# CPython encodes with its C encoder only without indentation: json.dumps(indent=2),
# as the program writes its files, runs the pure-Python encoder. Each writing case
# is timed both ways and its figures named so: "pure_python" as the Python program
# would run, "c_encoder" (indent=None) as the honest floor.
ENCODERS = (("pure_python", 2), ("c_encoder", None))


def require_json_accelerator():
    # Without the C accelerator the comparison would flatter us.
    if json.decoder.c_scanstring is None or json.encoder.c_make_encoder is None:
        raise SystemExit("python3's json C accelerator is missing")
