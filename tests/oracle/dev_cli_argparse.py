"""The developer command line's parser built with argparse, for the tests to
compare ferolin-dev's own parser with.

outcome(args) gives two texts:
    "parsed: key=repr ..." (the fields that differ from their defaults),
    "help: <first line of the help>" or "exit 2: <last line of stderr>";
and the whole standard error (empty unless the parse failed).
"""
import argparse
import contextlib
import io
import os

DEFAULTS = {
    "ldconsole": None, "adb": None, "encoding": None, "timeout": 20.0, "connect": [],
    "output_dir": "data/screenshots", "evidence_dir": None, "capture_binary": False,
    "max_capture_bytes": 65536, "max_log_bytes": 1048576, "max_evidence_bytes": 16777216,
    "max_capture_files": 512, "command": None, "report": None, "duration": 350,
}


def parser():
    p = argparse.ArgumentParser(
        prog="ferolin-dev", description="Zuv Vezer 3.1 and verified LDPlayer utilities")
    p.add_argument("--ldconsole", help="Explicit ldconsole.exe / dnconsole.exe path")
    p.add_argument("--adb", help="Explicit adb.exe path (default: same installation as LDConsole)")
    p.add_argument("--encoding", help="LDConsole legacy stdout encoding override, e.g. cp1251")
    p.add_argument("--timeout", type=float, default=20.0, help="Per-process timeout in seconds")
    p.add_argument("--connect", action="append", default=[], metavar="127.0.0.1:PORT",
                   help="Explicit known local ADB endpoint; connection alone never proves mapping")
    p.add_argument("--output-dir", default="data/screenshots",
                   help="Screenshot directory (default: data/screenshots under the current "
                   "directory)")
    p.add_argument("--evidence-dir", help="Local command journal directory")
    p.add_argument("--capture-binary", action="store_true",
                   help="Save bounded binary stdout diagnostics")
    p.add_argument("--max-capture-bytes", type=int, default=65536)
    p.add_argument("--max-log-bytes", type=int, default=1048576)
    p.add_argument("--max-evidence-bytes", type=int, default=16777216)
    p.add_argument("--max-capture-files", type=int, default=512)
    sub = p.add_subparsers(dest="command", required=True)
    sub.add_parser("list", help="List actual LDPlayer records and ADB devices")
    doctor = sub.add_parser("doctor", help="Probe tools, devices and prove index/serial mapping")
    doctor.add_argument("--report", help="Local JSON report (default: evidence directory)")
    sub.add_parser("screenshot").add_argument("--index", type=int, required=True)
    tap = sub.add_parser("tap")
    for name in ("--index", "--x", "--y"):
        tap.add_argument(name, type=int, required=True)
    swipe = sub.add_parser("swipe")
    for name in ("--index", "--x1", "--y1", "--x2", "--y2"):
        swipe.add_argument(name, type=int, required=True)
    swipe.add_argument("--duration", type=int, default=350)
    for name in ("back", "home"):
        sub.add_parser(name).add_argument("--index", type=int, required=True)
    return p


def outcome(args):
    # Usage lines on one line each, as ferolin-dev writes them.
    os.environ["COLUMNS"] = "100000"
    out, err = io.StringIO(), io.StringIO()
    try:
        with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
            namespace = parser().parse_args(args)
    except SystemExit as e:
        if e.code == 0:
            return ["help: " + out.getvalue().split("\n")[0], ""]
        return ["exit %s: %s" % (e.code, err.getvalue().rstrip("\n").split("\n")[-1]),
                err.getvalue()]
    shown = ["%s=%r" % (key, value) for key, value in vars(namespace).items()
             if key not in DEFAULTS or value != DEFAULTS[key]]
    return ["parsed: " + " ".join(shown), ""]
