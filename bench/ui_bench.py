#!/usr/bin/env python3
"""Times python3's xml.etree.ElementTree on the UI hierarchy the UI benchmark wrote.

Usage: ui_bench.py FILE ; prints "fromstring <seconds per call>", the best of
several rounds of ElementTree.fromstring on the file's text (C accelerator), in
processor time, so that other work on the machine does not count.
"""
import sys
import time
import xml.etree.ElementTree as ElementTree

from baseline_timing import best


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        text = f.read()
    print("fromstring %.9f" % best(lambda: ElementTree.fromstring(text), timer=time.process_time))


if __name__ == "__main__":
    main()
