#!/usr/bin/python3
"""Walks the window's accessibility tree as a screen reader sees it over AT-SPI and fails
when a control has no name or no description, or a drop-down list no label naming it.
Usage: check_names.py (with the program running on the same session bus)."""
import sys
import time

import pyatspi

# Parts a control is made of that Qt lists on its own (a drop-down's list and its items).
INNER = {"list", "list item"}

deadline = time.time() + 30
app = None
while app is None and time.time() < deadline:
    for candidate in pyatspi.Registry.getDesktop(0):
        if candidate is not None and (candidate.name or "").lower() == "morvane":
            app = candidate
    if app is None:
        time.sleep(0.2)
if app is None:
    print("the window never appeared on the accessibility bus")
    sys.exit(1)

faults = []
seen = 0


def labelled(node):
    for relation in node.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
            return any(relation.getTarget(i).name for i in range(relation.getNTargets()))
    return False


def walk(node, path):
    global seen
    role = node.getRoleName()
    if role in INNER:
        return
    seen += 1
    where = "%s/%s %r" % (path, role, node.name)
    if not node.name:
        faults.append("no name: " + where)
    if not node.description:
        faults.append("no description: " + where)
    if role == "combo box" and not labelled(node):
        faults.append("no label: " + where)
    for child in node:
        if child is not None:
            walk(child, path + "/" + role)


for window in app:
    walk(window, "")
for fault in faults:
    print(fault)
print("%d controls looked at" % seen)
sys.exit(1 if faults or seen < 20 else 0)
