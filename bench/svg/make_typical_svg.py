#!/usr/bin/python3
"""Writes a typical icon-sized SVG drawing: 400 cubic paths, filled with opacity and
stroked, one gradient. Deterministic. Usage: make_typical_svg.py OUT.svg"""
import random
import sys

random.seed(20261216)
out = ['<svg xmlns="http://www.w3.org/2000/svg" width="512" height="512" viewBox="0 0 512 512">',
       '<defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1">'
       '<stop offset="0" stop-color="#3060c0"/><stop offset="1" stop-color="#c03060"/></linearGradient></defs>',
       '<rect x="16" y="16" width="480" height="480" rx="64" fill="url(#g)"/>']
for i in range(400):
    p = ["%.1f,%.1f" % (random.uniform(0, 512), random.uniform(0, 512)) for _ in range(6)]
    out.append('<path d="M%s C%s %s %s S%s %s Z" fill="#%06x" fill-opacity="0.7" stroke="#222" stroke-width="1.5"/>'
               % (p[0], p[1], p[2], p[3], p[4], p[5], random.randrange(0xFFFFFF)))
out.append('</svg>')
open(sys.argv[1], "w").write("\n".join(out) + "\n")
