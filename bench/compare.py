#!/usr/bin/env python3
"""Whole-process comparison of minsec with the read floor and the tools
people use instead, all measured in one run. Prints the CPU it ran on and a
markdown table of ratios, and plots the time against the input size.

    python3 bench/compare.py [--build DIR] [--base DIR] [--core N] [--docs]
                             [--rounds N] [--logs-mib N] [--times-mib N]

minsec, the read floor and cat run interleaved, round after round, and the
table gives their medians; --base DIR runs the minsec of another build (an
older commit) among them. --core N pins every command to that CPU. Every
command that writes output writes a new file, on the disk of the corpora,
as a user's redirection to a new file does.

Without --docs it writes nothing into the checkout: the plot goes beside the
corpora. --docs records the run in a new folder bench/runs/DATE-CPU/ (the
machine, the tables, the plot) and writes the README's table, between its
markers, with a link to that folder; nothing else.

Needs hyperfine, ripgrep, GNU grep, python3 and gnuplot, and a build made
with -DMINSEC_BENCHMARKS=ON. Corpora go to $TMPDIR/minsec-bench.
"""
import argparse
import contextlib
import io
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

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


def cpu_model():
    """The CPU this runs on, as the system names it: model name, family and
    model, the L2 cache of one core, and the widest vector extension."""
    info = {}
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                key, _, value = line.partition(":")
                info.setdefault(key.strip(), value.strip())
    except OSError:
        pass
    if "model name" not in info and shutil.which("lscpu"):
        out = subprocess.run(["lscpu"], capture_output=True, text=True).stdout
        for line in out.splitlines():
            key, _, value = line.partition(":")
            info.setdefault({"Model name": "model name", "CPU family": "cpu family",
                             "Model": "model", "Flags": "flags"}.get(key.strip(), key.strip()),
                            value.strip())
    name = info.get("model name", "unknown CPU")
    parts = []
    if "cpu family" in info and "model" in info:
        parts.append(f"family {info['cpu family']} model {info['model']}")
    try:
        with open("/sys/devices/system/cpu/cpu0/cache/index2/size") as f:
            parts.append(f"L2 {f.read().strip().replace('K', ' KiB')} per core")
    except OSError:
        pass
    flags = info.get("flags", "").split()
    if flags:
        parts.append("AVX-512BW" if "avx512bw" in flags else
                     "AVX2, no AVX-512" if "avx2" in flags else "no AVX2")
    parts.append(f"{os.cpu_count()} CPUs")
    return f"{name} ({', '.join(parts)})"


def interleaved(cwd, commands, rounds, out):
    """Median wall time in seconds of each command, run round-robin after a
    warm-up round, so that a change in the machine's load falls on all of
    them alike. Each run writes a new file: out is removed before it."""
    times = [[] for _ in commands]
    for r in range(rounds + 1):
        for i, c in enumerate(commands):
            if os.path.lexists(out):
                os.unlink(out)
            t0 = time.perf_counter()
            subprocess.run(c, shell=True, cwd=cwd, check=True)
            t = time.perf_counter() - t0
            if r > 0:
                times[i].append(t)
    return [statistics.median(t) for t in times]


def kernel_speeds(builds, rounds):
    """Median and best GB/s of minsec_bench, per benchmark (kernel and
    corpus), for each build: each benchmark alone, the builds in turn,
    round after round, so that a change in load falls on all builds alike.
    On a shared machine the best is the steadier figure: other work only
    ever slows a run down."""
    def run(b, filt):
        out = subprocess.run([os.path.join(b, "minsec_bench"), "--benchmark_min_time=0.1",
                              f"--benchmark_filter={filt}", "--benchmark_format=json"],
                             capture_output=True, text=True, check=True).stdout
        return {r["name"]: r["bytes_per_second"] / 1e9 for r in json.loads(out)["benchmarks"]}
    listing = subprocess.run([os.path.join(builds[0], "minsec_bench"), "--benchmark_list_tests"],
                             capture_output=True, text=True, check=True).stdout.split()
    speeds = [{n: [] for n in listing} for _ in builds]
    for _ in range(rounds):
        for n in listing:
            for i, b in enumerate(builds):
                for k, v in run(b, "^" + n + "$").items():
                    speeds[i].setdefault(k, []).append(v)
    return [{k: (statistics.median(v), max(v)) for k, v in s.items() if v} for s in speeds]


def hyperfine(cwd, commands, runs=None, warmup=1, shell=True, prepare=None):
    """Median wall time in seconds of each command, measured together."""
    with tempfile.NamedTemporaryFile(suffix=".json") as j:
        args = ["hyperfine", "--style", "none", "--warmup", str(warmup), "--export-json", j.name]
        if prepare:
            args += ["--prepare", prepare]
        if runs:
            args += ["--runs", str(runs)]
        if not shell:
            args += ["-N"]
        subprocess.run(args + list(commands), cwd=cwd, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return [r["median"] for r in json.load(open(j.name))["results"]]


def peak_rss_kib(cwd, build, exe):
    """Peak resident set of one run, from the kernel's own account."""
    out = subprocess.run([os.path.join(build, "peak_rss"), exe], cwd=cwd, check=True,
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    return int(out.stderr.split()[0])  # "528 KiB"


def same_output(cwd, a, b):
    ra = subprocess.run(a, shell=True, cwd=cwd, capture_output=True).stdout
    rb = subprocess.run(b, shell=True, cwd=cwd, capture_output=True).stdout
    return ra == rb


def goal_note(ratio, goal):
    verdict = "reached" if ratio <= goal else "NOT reached"
    return f"goal <= {goal:.1f}: {verdict}"


def cpu_slug():
    """A short name of the CPU for the run's folder: AMD's microarchitecture
    where family and model tell it, else the model name's words."""
    info = {}
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                key, _, value = line.partition(":")
                info.setdefault(key.strip(), value.strip())
    except OSError:
        pass
    name = info.get("model name", "unknown CPU")
    try:
        family, model = int(info["cpu family"]), int(info["model"])
    except (KeyError, ValueError):
        family = model = -1
    if name.startswith("AMD") and family == 23:
        return "zen2" if model >= 0x30 else "zen"
    if name.startswith("AMD") and family == 25:
        return "zen4" if model in range(0x10, 0x20) or model in range(0x60, 0x80) \
            or model in range(0xa0, 0xb0) else "zen3"
    if name.startswith("AMD") and family == 26:
        return "zen5"
    words = [w for w in name.replace("(R)", "").replace("(TM)", "").lower().split()
             if w not in ("cpu", "processor", "@") and not w.endswith("ghz")]
    return "-".join("".join(c for c in w if c.isalnum()) for w in words[:4]) or "cpu"


def machine(build, base, argv):
    """What a run record says of the machine and the code it ran."""
    lines = [f"- compare.py's CPU line: `{cpu_model()}`",
             f"- The command: `python3 bench/compare.py {' '.join(argv)}`"]
    for label, b in (("this build", build), ("--base", base)):
        if not b:
            continue
        compiler = "unknown"
        try:
            with open(os.path.join(b, "CMakeCache.txt")) as f:
                for line in f:
                    if line.startswith("CMAKE_CXX_COMPILER:"):
                        exe = line.split("=", 1)[1].strip()
                        compiler = subprocess.run([exe, "--version"], capture_output=True,
                                                  text=True).stdout.splitlines()[0]
        except (OSError, IndexError):
            pass
        lines.append(f"- The compiler of {label} ({b}): {compiler}")
    root = os.path.dirname(HERE)
    git = lambda *args: subprocess.run(["git", "-C", root] + list(args), capture_output=True,
                                       text=True).stdout.strip()
    commit = git("log", "-1", "--format=%h %cs %s") or "unknown"
    dirty = git("status", "--porcelain", "--untracked-files=no")
    lines.append(f"- The commit of this checkout: {commit}" + (", with uncommitted changes" if dirty else ""))
    lscpu = subprocess.run(["lscpu"], capture_output=True, text=True).stdout if shutil.which("lscpu") else ""
    if lscpu:
        lines += ["", "`lscpu`:", "", "```"] + lscpu.rstrip("\n").splitlines() + ["```"]
    return lines


def between(path, begin, end, lines):
    """Replaces what stands between the lines begin and end of a file."""
    text = open(path).read()
    a = text.index(begin + "\n") + len(begin) + 1
    b = text.index(end, a)
    with open(path, "w") as f:
        f.write(text[:a] + "".join(l + "\n" for l in lines) + text[b:])


def new_run_folder():
    """bench/runs/DATE-CPU/, made new: a second run on the same day and CPU
    gets -2, -3, ..."""
    stem = os.path.join(HERE, "runs", f"{time.strftime('%Y-%m-%d')}-{cpu_slug()}")
    folder, n = stem, 1
    while os.path.exists(folder):
        n += 1
        folder = f"{stem}-{n}"
    os.makedirs(folder)
    return folder


def update_readme(readme_table, folder):
    """The README's table: this build's rows without --base's, the plot and
    a link to the run."""
    root = os.path.dirname(HERE)
    rel = os.path.relpath(folder, root)
    lines = [l for l in readme_table if "--base" not in l]
    lines += ["", f"![wall time against input size]({rel}/scaling.png)", "",
              f"The machine, the commit and the kernels' speeds of this run: [{rel}/]({rel}/)."]
    between(os.path.join(root, "README.md"), "<!-- begin compare.py -->", "<!-- end compare.py -->", lines)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--build", default="build")
    p.add_argument("--base", help="build folder of another minsec, run interleaved beside this one")
    p.add_argument("--core", type=int, help="pin every command to this CPU")
    p.add_argument("--rounds", type=int, default=11)
    p.add_argument("--logs-mib", type=int, default=1024)
    p.add_argument("--times-mib", type=int, default=256)
    p.add_argument("--plot", help="where the plot goes (default: beside the corpora, or in the run record)")
    p.add_argument("--docs", action="store_true",
                   help="record the run in bench/runs/DATE-CPU/ and write the README's table")
    a = p.parse_args()
    machine_lines = machine(os.path.abspath(a.build), os.path.abspath(a.base) if a.base else None,
                            sys.argv[1:])
    build = os.path.abspath(a.build)
    if a.core is not None:
        os.sched_setaffinity(0, {a.core})  # every command inherits it
    minsec = os.path.join(build, "minsec")
    base = os.path.join(os.path.abspath(a.base), "minsec") if a.base else None
    floor = os.path.join(build, "read_floor") + " tools/cfg/time.txt"
    work = os.path.join(os.environ.get("TMPDIR", "/tmp"), "minsec-bench")
    out = os.path.join(work, "out")
    os.makedirs(work, exist_ok=True)
    rows = []

    # Realistic logs: minsec and the floor interleaved, the other tools after.
    logs = corpus(work, build, "logs", a.logs_mib << 20)
    cmds = [floor, f"{minsec} > {out}"] + ([f"{base} > {out}"] if base else [])
    f, m, *b = interleaved(logs, cmds, a.rounds, out)
    rm = f"rm -f {out}"
    py, rg, gr = hyperfine(logs, [f"python3 {HERE}/py_re.py > {out}", f"{RG} > {out}", f"{GREP} > {out}"],
                           runs=2, warmup=0, prepare=rm)
    mb = a.logs_mib
    rows.append((f"read floor, {mb} MiB of logs", f, 1.0, "", ""))
    rows.append((f"minsec, {mb} MiB of logs", m, m / f, "", goal_note(m / f, 2.0)))
    if base:
        rows.append((f"minsec of --base, {mb} MiB of logs", b[0], b[0] / f,
                     f"{b[0] / m:.2f}x the time of this build", ""))
    for name, t in (("ripgrep -o -r", rg), ("grep -oaE \\| cut", gr), ("python3 re", py)):
        rows.append((f"{name}, {mb} MiB of logs", t, t / f, f"{t / m:.0f}x minsec", ""))
    agree = all(same_output(logs, minsec, c) for c in (RG, GREP, f"python3 {HERE}/py_re.py"))
    agree_base = same_output(logs, minsec, base) if base else None

    # Back-to-back times: every byte is part of a time and two thirds of the
    # input come out again, so the output writes count.
    times = corpus(work, build, "times", a.times_mib << 20)
    ref = os.path.join(work, "times.out")
    subprocess.run(f"{minsec} > {ref}", shell=True, cwd=times, check=True)
    cmds = [floor, f"{minsec} > {out}", f"cat {ref} > {out}"] + ([f"{base} > {out}"] if base else [])
    f2, m2, c2, *b2 = interleaved(times, cmds, a.rounds, out)
    mb2 = a.times_mib
    rows.append((f"minsec, {mb2} MiB of back-to-back times", m2, m2 / (f2 + c2),
                 f"ratio to read floor + cat of the output ({f2:.3f} s + {c2:.3f} s)",
                 goal_note(m2 / (f2 + c2), 2.0)))
    if base:
        rows.append((f"minsec of --base, {mb2} MiB of back-to-back times", b2[0], b2[0] / (f2 + c2),
                     f"{b2[0] / m2:.2f}x the time of this build", ""))
        agree_base = agree_base and same_output(times, minsec, base)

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
    rows.append(("minsec start-up, missing file", s_m, s_m / s_n,
                 f"ratio to a C++ program that returns at once ({s_n * 1000:.2f} ms)", ""))

    # Growth with size. The copying regex baseline is quadratic, so it runs
    # on the smaller sizes only.
    plot_rows = []
    for size in [1, 2, 4, 8, 16, 32, 64]:
        d = corpus(work, build, "logs", size << 20)
        t_m, t_rg, t_gr = hyperfine(d, [f"{minsec} > {out}", f"{RG} > {out}", f"{GREP} > {out}"], runs=3,
                                    prepare=rm)
        t_rx = "?"
        if size <= 8:
            (t_rx,) = hyperfine(d, [f"{build}/regex_copy > {out}"], runs=1, warmup=0, prepare=rm)
            rows.append((f"std::regex copying the remainder, {size} MiB of logs", t_rx, t_rx / t_m,
                         "x minsec", ""))
        plot_rows.append((size, t_m, t_rg, t_gr, t_rx))

    def table(goals):
        """The CPU line, the table and the notes; with goals, the verdict on
        each goal of bench/ too (for the run record, not for the README)."""
        lines = [f"CPU: {cpu_model()}" + (f"; every command pinned to CPU {a.core}" if a.core is not None else ""),
                 "", "| case | median wall time (s) | ratio | note |", "| --- | ---: | ---: | --- |"]
        for name, t, r, note, goal in rows:
            note = "; ".join(x for x in (note, goal if goals else "") if x)
            lines.append(f"| {name} | {t:.4f} | {r:.2f} | {note} |")
        rss_goal = (f"; goal <= 1024: {'reached' if big_rss - small_rss <= 1024 else 'NOT reached'}"
                    if goals else "")
        lines += ["", f"Peak RSS: {big_rss} KiB on {mb} MiB, {small_rss} KiB on 1 KiB "
                      f"(difference {big_rss - small_rss} KiB{rss_goal}).",
                  f"ripgrep, grep and python3 print the same bytes as minsec: {'yes' if agree else 'NO'}."]
        if base:
            lines.append(f"The --base minsec prints the same bytes on both corpora: {'yes' if agree_base else 'NO'}.")
        return lines

    report = io.StringIO()
    with contextlib.redirect_stdout(report):
        print("\n".join(table(goals=True)))

        # The core alone, per kernel and corpus, from minsec_bench.
        builds = [build] + ([os.path.abspath(a.base)] if base else [])
        speeds = kernel_speeds(builds, max(3, a.rounds // 2))
        print()
        if base:
            print("| minsec_bench, GB/s | this build: median, best | --base: median, best | ratio of medians, of bests |")
            print("| --- | ---: | ---: | ---: |")
            for name, (v, vb) in speeds[0].items():
                o, ob = speeds[1].get(name, (0, 0))
                print(f"| {name} | {v:.2f}, {vb:.2f} | {o:.2f}, {ob:.2f} | {v / o:.2f}, {vb / ob:.2f} |" if o
                      else f"| {name} | {v:.2f}, {vb:.2f} | | |")
        else:
            print("| minsec_bench, GB/s | median | best |")
            print("| --- | ---: | ---: |")
            for name, (v, vb) in speeds[0].items():
                print(f"| {name} | {v:.2f} | {vb:.2f} |")

    print(report.getvalue(), end="")
    folder = new_run_folder() if a.docs else None
    plot = a.plot or os.path.join(folder or work, "scaling.png")

    data = os.path.join(work, "scaling.tsv")
    with open(data, "w") as t:
        for r in plot_rows:
            t.write("\t".join(str(x) for x in r) + "\n")
    if shutil.which("gnuplot"):
        cpu = cpu_model().replace("'", "")
        subprocess.run(["gnuplot", "-e", f"datafile='{data}'; outfile='{plot}'; cpu='{cpu}'",
                        os.path.join(HERE, "plot.gp")], check=True)
        print(f"Plot: {plot}")

    if folder:
        name = os.path.basename(folder)
        with open(os.path.join(folder, "README.md"), "w") as f:
            f.write("\n".join([f"# {name}", "", "The tables and the plot of this run: [tables.md](tables.md).",
                               "", "## The machine", ""] + machine_lines + [""]))
        with open(os.path.join(folder, "tables.md"), "w") as f:
            f.write("\n".join(["# The tables of compare.py", "",
                               "The goals are bench/'s, for one thread.", ""] +
                               report.getvalue().splitlines() +
                               ["", "![wall time against input size](scaling.png)", ""]))
        update_readme(table(goals=False), folder)
        print(f"Run record: {folder}; README.md's table updated")


if __name__ == "__main__":
    main()
