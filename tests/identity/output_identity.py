#!/usr/bin/env python3
"""Holds every output of morvane-cli still: the SHA-256 of what `decode` and `convert`
(classic and multi-size) give for each picture of tests/data, or the exit status and the
message of a picture that fails.

  output_identity.py CLI DATA TABLE            compare with the table
  output_identity.py CLI DATA TABLE --record   write the table anew (only on purpose)

A change to any output fails here until the table is recorded again, so outputs change
only on purpose."""
import concurrent.futures
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile

KINDS = ("bmp", "gif", "jpeg", "png", "svg", "wmf")
MODES = {
    "decode": ["decode"],
    "classic": ["convert", "-j", "1"],
    "classic48": ["convert", "-j", "1", "--size", "48x40"],
    "windows": ["convert", "-j", "1", "--sizes", "windows"],
    "favicon-pad-png": ["convert", "-j", "1", "--sizes", "favicon", "--fit", "pad", "--png-from", "1"],
    "key-none": ["convert", "-j", "1", "--sizes", "20,40x30", "--transparency", "none"],
}


def pictures(data):
    for kind in KINDS:
        for root, _, files in os.walk(os.path.join(data, kind)):
            for name in files:
                if name.endswith((".md", ".txt", ".html", ".ijg", ".sh", ".py")) or name.startswith("."):
                    continue
                path = os.path.join(root, name)
                yield os.path.relpath(path, data)


# Leak checking is not what this test is for, and LeakSanitizer's own tracer trips over
# the metafile player's threads.
env = dict(os.environ, LC_ALL="C.UTF-8")
env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS", ""), "detect_leaks=0"]))


def run_one(cli, data, rel, mode):
    work = tempfile.mkdtemp(prefix="mv-identity-")
    try:
        base = os.path.basename(rel)
        src = os.path.join(work, base)
        shutil.copyfile(os.path.join(data, rel), src)
        if mode == "decode":
            out = os.path.join(work, "out.bmp")
            args = [cli, "decode", src, out]
        else:
            stem = base.rsplit(".", 1)[0] if "." in base else base
            out = os.path.join(work, stem + ".ico")
            args = [cli, "convert"] + MODES[mode][1:] + [src]
        proc = subprocess.run(args, capture_output=True, timeout=120,
                              env=env)
        if proc.returncode == 0 and os.path.exists(out) and out != src:
            with open(out, "rb") as f:
                return "ok " + hashlib.sha256(f.read()).hexdigest()
        lines = proc.stderr.decode("utf-8", "replace").replace(work, "DIR").strip().splitlines()
        return "exit%d %s" % (proc.returncode, lines[-1] if lines else "")
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    cli, data, table = sys.argv[1:4]
    record = "--record" in sys.argv[4:]
    jobs = [(rel, mode) for rel in sorted(pictures(data)) for mode in MODES]
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(2, os.cpu_count() or 2)) as pool:
        results = list(pool.map(lambda j: run_one(cli, data, *j), jobs))
    got = {"%s\t%s" % j: r for j, r in zip(jobs, results)}
    if record:
        with open(table, "w", encoding="utf-8") as f:
            for key in sorted(got):
                f.write("%s\t%s\n" % (key, got[key]))
        print("recorded %d outputs" % len(got))
        return 0
    want = {}
    with open(table, encoding="utf-8") as f:
        for line in f:
            rel, mode, result = line.rstrip("\n").split("\t", 2)
            want["%s\t%s" % (rel, mode)] = result
    failures = []
    for key in sorted(set(want) | set(got)):
        if want.get(key) != got.get(key):
            failures.append("%s\n  want %s\n  got  %s" % (key.replace("\t", "  "), want.get(key), got.get(key)))
    for f in failures[:50]:
        print(f)
    print("%d of %d outputs differ" % (len(failures), len(set(want) | set(got))))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
