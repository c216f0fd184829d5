#!/usr/bin/env python3
"""Answers for the differential tests of the number and JSON layer.

Usage: json_oracle.py MODE < cases > answers, one case a line, one answer a line.
  repr   HEXBITS            -> repr(x)
  g      HEXBITS PRECISION  -> '%.*g' % (precision, x)
  round  HEXBITS NDIGITS    -> HEXBITS of round(x, ndigits), or the error's class name
  loads  HEXUTF8            -> the value read, tagged (see tagged(); texts as their
                               code points, so that lone surrogates show), or
                               E<class>\t<msg>\t<lineno>\t<colno>\t<pos> for a
                               JSONDecodeError, E<class>\t<str> for other errors
                               (UnicodeDecodeError when the bytes are not UTF-8)
  dumps  HEXUTF8            -> for each option set of DUMP_OPTIONS the hex of
                               json.dumps(json.loads(doc), ...).encode("utf-8") (what a
                               file would receive) or E + hex of "<class>: <msg>",
                               separated by spaces
A float travels as the 16 hex digits of its IEEE bits, so that the line framing
never interferes.
"""
import json
import struct
import sys

DUMP_OPTIONS = [
    dict(),
    dict(indent=2),
    dict(separators=(",", ":")),
    dict(indent=2, separators=(",", ":")),
    dict(ensure_ascii=False),
    dict(indent=2, ensure_ascii=False, sort_keys=True),
    dict(sort_keys=True, separators=(",", ":")),
    dict(allow_nan=False),
    dict(indent=0, separators=(", ", ": ")),
]


def from_bits(text):
    return struct.unpack("<d", struct.pack("<Q", int(text, 16)))[0]


def to_bits(x):
    return "%016x" % struct.unpack("<Q", struct.pack("<d", x))[0]


def text_points(s):
    return ".".join("%x" % ord(c) for c in s)


def tagged(v):
    """A rendering of a value read that shows its exact kind and order."""
    if v is None:
        return "n"
    if v is True:
        return "t"
    if v is False:
        return "f"
    if isinstance(v, int):
        return "i" + str(v)
    if isinstance(v, float):
        return "d" + to_bits(v)
    if isinstance(v, str):
        return "s" + text_points(v) + ";"
    if isinstance(v, list):
        return "[" + ",".join(tagged(x) for x in v) + "]"
    if isinstance(v, dict):
        return "{" + ",".join("s" + text_points(k) + ";:" + tagged(x) for k, x in v.items()) + "}"
    raise TypeError(type(v))


def answer(mode, line):
    if mode == "repr":
        return repr(from_bits(line))
    if mode == "g":
        bits, precision = line.split()
        return "%.*g" % (int(precision), from_bits(bits))
    if mode == "round":
        bits, ndigits = line.split()
        try:
            return to_bits(round(from_bits(bits), int(ndigits)))
        except Exception as e:  # noqa: BLE001 - the class is the answer
            return type(e).__name__
    try:
        # Our reader takes strictly decoded text, as every caller reads files.
        doc = bytes.fromhex(line).decode("utf-8")
    except UnicodeDecodeError as e:
        return "E%s\t%s" % (type(e).__name__, e)
    if mode == "loads":
        try:
            return tagged(json.loads(doc))
        except json.JSONDecodeError as e:
            return "E%s\t%s\t%d\t%d\t%d" % (type(e).__name__, e.msg, e.lineno, e.colno, e.pos)
        except (ValueError, RecursionError) as e:
            return "E%s\t%s" % (type(e).__name__, e)
    if mode == "dumps":
        value = json.loads(doc)
        out = []
        for options in DUMP_OPTIONS:
            try:
                out.append(json.dumps(value, **options).encode("utf-8").hex())
            except ValueError as e:
                out.append("E" + ("%s: %s" % (type(e).__name__, e)).encode("utf-8").hex())
        return " ".join(out)
    raise SystemExit("unknown mode " + mode)


def main():
    mode = sys.argv[1]
    out = sys.stdout
    for line in sys.stdin:
        line = line.rstrip("\n")
        out.write(answer(mode, line).replace("\n", "\\n") + "\n")


if __name__ == "__main__":
    main()
