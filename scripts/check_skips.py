#!/usr/bin/python3
"""Fails when a test was skipped for any reason but a missing display, a missing reader
program or a processor feature the machine lacks: every other test, the ones on the project's own test data included,
must run. Usage: check_skips.py CTEST_JUNIT_XML"""
import re
import sys
import xml.etree.ElementTree as ET

ALLOWED = re.compile(r"display|not installed|processor has no", re.IGNORECASE)
bad = []
for case in ET.parse(sys.argv[1]).getroot().iter("testcase"):
    if case.get("status") != "notrun":
        continue
    out = case.findtext("system-out") or ""
    if ALLOWED.search(out):
        print("skipped (allowed): %s" % case.get("name"))
    else:
        bad.append(case.get("name"))
for name in bad:
    print("skipped without a reason that allows it: %s" % name)
sys.exit(1 if bad else 0)
