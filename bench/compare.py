#!/usr/bin/env python3
"""Whole-process comparison of minsec with the read floor and the tools
people use instead, all measured in one run. Prints a markdown table of
ratios and renders bench/scaling.png.

    python3 bench/compare.py [--build DIR] [--logs-mib N] [--times-mib N]

Needs hyperfine, ripgrep, GNU grep, python3 and gnuplot, and a build made
with -DMINSEC_BENCHMARKS=ON. Corpora go to $TMPDIR/minsec-bench.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
RG = r"rg --no-config -o -a '[0-9]{2}:([0-9]{2}:[0-9]{2})' -r '$1' tools/cfg/time.txt"
GREP = r"LC_ALL=C grep -oaE '[0-9]{2}:[0-9]{2}:[0-9]{2}' tools/cfg/time.txt | cut -c4-8"


def corpus(work, build, kind, size):
    """A working directory whose tools/cfg/time.txt holds the corpus."""
    d = os.path.join(work, f"{kind}-{size}")
    f = os.path.join(d, "tools", "cfg", "time.txt")
    if not os.path.exists(f) or os.path.getsize(f) != size:
        os.makedirs(os.path.dirname(f), exist_ok=True)
        with open(f, "wb") as out:
            subprocess.run([os.path.join(build, "gen_logs"), kind, str(size)], stdout=out, check=True)
    return d


def hyperfine(cwd, commands, runs=None, warmup=1, shell=True):
    """Mean wall time in seconds of each command, measured together."""
    with tempfile.NamedTemporaryFile(suffix=".json") as j:
        args = ["hyperfine", "--style", "none", "--warmup", str(warmup), "--export-json", j.name]
        if runs:
            args += ["--runs", str(runs)]
        if not shell:
            args += ["-N"]
        subprocess.run(args + list(commands), cwd=cwd, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return [r["mean"] for r in json.load(open(j.name))["results"]]


def peak_rss_kib(cwd, build, exe):
    """Peak resident set of one run, from the kernel's own account."""
    out = subprocess.run([os.path.join(build, "peak_rss"), exe], cwd=cwd, check=True,
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    return int(out.stderr)


def same_output(cwd, a, b):
    ra = subprocess.run(a, shell=True, cwd=cwd, capture_output=True).stdout
    rb = subprocess.run(b, shell=True, cwd=cwd, capture_output=True).stdout
    return ra == rb


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--build", default="build")
    p.add_argument("--logs-mib", type=int, default=1024)
    p.add_argument("--times-mib", type=int, default=256)
    p.add_argument("--plot", default=os.path.join(HERE, "scaling.png"))
    a = p.parse_args()
    build = os.path.abspath(a.build)
    minsec = os.path.join(build, "minsec")
    floor = os.path.join(build, "read_floor") + " tools/cfg/time.txt"
    work = os.path.join(os.environ.get("TMPDIR", "/tmp"), "minsec-bench")
    out = os.path.join(work, "out")
    os.makedirs(work, exist_ok=True)
    rows = []

    # Realistic logs: minsec, the floor and the other tools on one file.
    logs = corpus(work, build, "logs", a.logs_mib << 20)
    f, m, py = hyperfine(logs, [floor, f"{minsec} > {out}", f"python3 {HERE}/py_re.py > {out}"], runs=10)
    rg, gr = hyperfine(logs, [f"{RG} > {out}", f"{GREP} > {out}"], runs=2, warmup=0)
    mb = a.logs_mib
    rows.append((f"read floor, {mb} MiB of logs", f, 1.0, ""))
    rows.append((f"minsec, {mb} MiB of logs", m, m / f, "goal <= 2.0 (stretch 1.5)"))
    for name, t in (("ripgrep -o -r", rg), ("grep -oaE \\| cut", gr), ("python3 re", py)):
        rows.append((f"{name}, {mb} MiB of logs", t, t / f, f"{t / m:.0f}x minsec"))
    agree = all(same_output(logs, minsec, c) for c in (RG, GREP, f"python3 {HERE}/py_re.py"))

    # Back-to-back times: every byte is part of a time and half the input
    # comes out again, so the output writes count.
    times = corpus(work, build, "times", a.times_mib << 20)
    subprocess.run(f"{minsec} > {out}", shell=True, cwd=times, check=True)
    f2, m2, c2 = hyperfine(times, [floor, f"{minsec} > {out}.2", f"cat {out} > {out}.3"], runs=10)
    mb2 = a.times_mib
    rows.append((f"minsec, {mb2} MiB of back-to-back times", m2, m2 / (f2 + c2),
                 f"ratio to read floor + cat of the output ({f2:.3f} s + {c2:.3f} s); goal <= 2.0"))

    # Memory and start-up.
    small = os.path.join(work, "small")
    os.makedirs(os.path.join(small, "tools", "cfg"), exist_ok=True)
    with open(os.path.join(small, "tools", "cfg", "time.txt"), "wb") as s:
        s.write((b"Dec 20 04:15:11 web01 sshd[2311]: ok\n" * 28)[:1024])
    big_rss, small_rss = peak_rss_kib(logs, build, minsec), peak_rss_kib(small, build, minsec)
    missing = os.path.join(work, "missing")
    os.makedirs(missing, exist_ok=True)
    noop = os.path.join(build, "noop")
    s_m, s_n = hyperfine(missing, [minsec, noop], runs=1000, warmup=50, shell=False)
    rows.append(("minsec start-up, missing file", s_m, s_m / s_n, f"ratio to a C++ program that returns at once ({s_n * 1000:.2f} ms)"))

    # Growth with size. The copying regex baseline is quadratic, so it runs
    # on the smaller sizes only.
    plot_rows = []
    for size in [1, 2, 4, 8, 16, 32, 64]:
        d = corpus(work, build, "logs", size << 20)
        t_m, t_rg, t_gr = hyperfine(d, [f"{minsec} > {out}", f"{RG} > {out}", f"{GREP} > {out}"], runs=3)
        t_rx = "?"
        if size <= 8:
            (t_rx,) = hyperfine(d, [f"{build}/regex_copy > {out}"], runs=1, warmup=0)
            rows.append((f"std::regex copying the remainder, {size} MiB of logs", t_rx, t_rx / t_m, "x minsec"))
        plot_rows.append((size, t_m, t_rg, t_gr, t_rx))

    print("| case | mean wall time (s) | ratio | note |")
    print("| --- | ---: | ---: | --- |")
    for name, t, r, note in rows:
        print(f"| {name} | {t:.4f} | {r:.2f} | {note} |")
    print()
    print(f"Peak RSS: {big_rss} KiB on {mb} MiB, {small_rss} KiB on 1 KiB "
          f"(difference {big_rss - small_rss} KiB; goal <= 1024).")
    print(f"ripgrep, grep and python3 print the same bytes as minsec: {'yes' if agree else 'NO'}.")

    data = os.path.join(work, "scaling.tsv")
    with open(data, "w") as t:
        for r in plot_rows:
            t.write("\t".join(str(x) for x in r) + "\n")
    if shutil.which("gnuplot"):
        subprocess.run(["gnuplot", "-e", f"datafile='{data}'; outfile='{a.plot}'", os.path.join(HERE, "plot.gp")], check=True)
        print(f"Plot: {a.plot}")


if __name__ == "__main__":
    main()
