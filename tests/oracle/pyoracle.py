#!/usr/bin/env python3
"""Answers text questions the way Python's str and codecs do.

Reads one request a line from the file named on the command line (or stdin):
    op <TAB> arg <TAB> arg ...        every arg is the hex of its UTF-8 bytes
and writes one answer a line:
    ok <TAB> field <TAB> field ...    every field is the hex of its UTF-8 bytes
    err <TAB> message                  the exception's text, in hex
Integer args (maxsplit, keepends) travel as the hex of their decimal text.
"""
import base64
import binascii
import json
import re
import sys
import unicodedata
import xml.etree.ElementTree as ElementTree

import dev_cli_argparse


def text(arg):
    return bytes.fromhex(arg).decode("utf-8")


def raw(arg):
    return bytes.fromhex(arg)


def number(arg):
    return int(text(arg))


def runs(predicate):
    """Maximal code point ranges where predicate holds, as 'first-last' fields."""
    out, start = [], None
    for cp in range(0x110000):
        if predicate(cp):
            if start is None:
                start = cp
        elif start is not None:
            out.append("%x-%x" % (start, cp - 1))
            start = None
    if start is not None:
        out.append("%x-%x" % (start, 0x10FFFF))
    return out


def char_table(mapping):
    """'cp:hex(result)' for every code point whose mapping is not itself."""
    out = []
    for cp in range(0x110000):
        if 0xD800 <= cp <= 0xDFFF:
            continue
        c = chr(cp)
        mapped = mapping(c)
        if mapped != c:
            out.append("%x:%s" % (cp, mapped.encode("utf-8").hex()))
    return out


def etree_root(args):
    """The root's tag as ElementTree.fromstring reads the text, or its ParseError."""
    try:
        return [ElementTree.fromstring(text(args[0])).tag]
    except ElementTree.ParseError as e:
        raise ValueError("ParseError: " + str(e)) from e


def encoded_json_text(args):
    """The text a JSON string document holds, if it has a UTF-8 form."""
    value = json.loads(text(args[0]))
    value.encode("utf-8")
    return [value]


OPS = {
    "strip": lambda a: [text(a[0]).strip()],
    "lstrip": lambda a: [text(a[0]).lstrip()],
    "rstrip": lambda a: [text(a[0]).rstrip()],
    "strip_chars": lambda a: [text(a[0]).strip(text(a[1]))],
    "lstrip_chars": lambda a: [text(a[0]).lstrip(text(a[1]))],
    "rstrip_chars": lambda a: [text(a[0]).rstrip(text(a[1]))],
    "split": lambda a: text(a[0]).split(None, number(a[1])),
    "split_sep": lambda a: text(a[0]).split(text(a[1]), number(a[2])),
    "splitlines": lambda a: text(a[0]).splitlines(bool(number(a[1]))),
    "isspace": lambda a: [str(text(a[0]).isspace())],
    "isdecimal": lambda a: [str(text(a[0]).isdecimal())],
    "isdigit": lambda a: [str(text(a[0]).isdigit())],
    "isprintable": lambda a: [str(text(a[0]).isprintable())],
    "int": lambda a: [str(int(text(a[0])))],
    "float": lambda a: [repr(float(text(a[0])))],
    "casefold": lambda a: [text(a[0]).casefold()],
    "lower": lambda a: [text(a[0]).lower()],
    "title": lambda a: [text(a[0]).title()],
    "upper": lambda a: [text(a[0]).upper()],
    "nfc": lambda a: [unicodedata.normalize("NFC", text(a[0]))],
    "name_identity": lambda a: [unicodedata.normalize("NFC", " ".join(text(a[0]).split())).casefold()],
    "len": lambda a: [str(len(text(a[0])))],
    "repr": lambda a: [repr(text(a[0]))],
    "utf8": lambda a: [raw(a[0]).decode("utf-8")],
    "utf8_sig": lambda a: [raw(a[0]).decode("utf-8-sig")],
    "utf8_replace": lambda a: [raw(a[0]).decode("utf-8", "replace")],
    "utf8_encode_json_text": encoded_json_text,
    "b64decode": lambda a: [base64.b64decode(raw(a[0])).hex()],
    "b64decode_strict": lambda a: [base64.b64decode(raw(a[0]), validate=True).hex()],
    "b64encode": lambda a: [base64.b64encode(raw(a[0])).decode("ascii")],
    "etree_root": etree_root,
    "dev_cli": lambda a: dev_cli_argparse.outcome([text(arg) for arg in a]),
    "re_search": lambda a: [str(re.search(text(a[0]), text(a[1])) is not None)],
    # Whole-range tables, one answer line each.
    "unidata_version": lambda a: [unicodedata.unidata_version],
    "space_runs": lambda a: runs(lambda cp: chr(cp).isspace()),
    "linebreak_runs": lambda a: runs(lambda cp: len(("a" + chr(cp) + "b").splitlines()) == 2),
    "printable_runs": lambda a: runs(lambda cp: chr(cp).isprintable()),
    "digit_runs": lambda a: runs(lambda cp: chr(cp).isdigit()),
    "decimal_table": lambda a: [
        "%x:%d" % (cp, unicodedata.decimal(chr(cp)))
        for cp in range(0x110000)
        if unicodedata.decimal(chr(cp), -1) >= 0
    ],
    "unassigned_runs": lambda a: runs(lambda cp: unicodedata.category(chr(cp)) == "Cn"),
    "lower_table": lambda a: char_table(str.lower),
    "upper_table": lambda a: char_table(str.upper),
    "casefold_table": lambda a: char_table(str.casefold),
    "nfc_table": lambda a: char_table(lambda c: unicodedata.normalize("NFC", c)),
}


def answer(line):
    op, *args = line.split("\t")
    try:
        fields = OPS[op](args)
    except (ValueError, binascii.Error) as e:
        return "err\t" + str(e).encode("utf-8").hex()
    return "\t".join(["ok"] + [f.encode("utf-8").hex() for f in fields])


def main():
    source = open(sys.argv[1], encoding="ascii") if len(sys.argv) > 1 else sys.stdin
    out = []
    for line in source:
        out.append(answer(line.rstrip("\n")))
    sys.stdout.write("\n".join(out) + ("\n" if out else ""))


if __name__ == "__main__":
    main()
