#!/usr/bin/env python3
"""Whole-process comparison of minsec with the read floor and the tools
people use instead, all measured in one run. Prints the CPU it ran on and a
markdown table of ratios, and plots the time against the input size.

    python3 bench/compare.py [--build DIR] [--base DIR] [--core N] [--docs]
                             [--rounds N] [--logs-mib N] [--times-mib N]
                             [--variants NAME=PATH,...] [--quick]

minsec, the read floor and cat run interleaved, round after round, and the
table gives their medians; --base DIR runs the minsec of another build (an
older commit) among them, and --variants the minsec of builds that differ
from this one only in their read size (PATH a build folder, or a minsec
binary), each beside a read floor at its own read size where its source
tells it. The read floor reads in the read size of this build's
tools/minsec.cpp. --core N pins every command to that CPU. Every command
that writes output writes a new file, on the disk of the corpora, as a
user's redirection to a new file does.

The load average is printed at the start and at the end: a loaded machine
slows the read floor more than minsec and flatters every ratio to it, so a
run says it was not quiet when the 1-minute load was above 1 at its start,
or above 2 at its end, where this run's own command, running all along,
counts for 1.
--quick (with small --logs-mib and --times-mib) checks this script and the
builds in seconds; its figures mean nothing and it records nothing.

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
import re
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


def cpuinfo():
    """The first CPU's fields in /proc/cpuinfo, empty where there is none."""
    info = {}
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                key, _, value = line.partition(":")
                info.setdefault(key.strip(), value.strip())
    except OSError:
        pass
    return info


def cpu_model():
    """The CPU this runs on, as the system names it: model name, family and
    model, the L2 cache of one core, and the widest vector extension."""
    info = cpuinfo()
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
        parts.append("AVX-512 VBMI2" if "avx512bw" in flags and "avx512_vbmi2" in flags else
                     "AVX-512BW, no VBMI2" if "avx512bw" in flags else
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


def bench_listing(build):
    """The benchmarks of a build's minsec_bench: PATH/KERNEL/CORPUS (an
    older build may have fewer paths and kernels)."""
    return subprocess.run([os.path.join(build, "minsec_bench"), "--benchmark_list_tests"],
                          capture_output=True, text=True, check=True).stdout.split()


def kernel_speeds(builds, rounds, min_time="0.1"):
    """Median and best GB/s of minsec_bench, per benchmark (path, kernel and
    corpus), for each build: each benchmark alone, the builds in turn,
    round after round, so that a change in load falls on all builds alike;
    a build without a benchmark is skipped for it. On a shared machine the
    best is the steadier figure: other work only ever slows a run down."""
    def run(b, filt):
        out = subprocess.run([os.path.join(b, "minsec_bench"), f"--benchmark_min_time={min_time}",
                              f"--benchmark_filter={filt}", "--benchmark_format=json"],
                             capture_output=True, text=True, check=True).stdout
        return {r["name"]: r["bytes_per_second"] / 1e9 for r in json.loads(out)["benchmarks"]}
    listings = [bench_listing(b) for b in builds]
    names = list(dict.fromkeys(n for l in listings for n in l))
    speeds = [{} for _ in builds]
    for _ in range(rounds):
        for n in names:
            for i, b in enumerate(builds):
                if n in listings[i]:
                    for k, v in run(b, "^" + n + "$").items():
                        speeds[i].setdefault(k, []).append(v)
    return names, [{k: (statistics.median(v), max(v)) for k, v in s.items() if v} for s in speeds]


def kernel_table(names, speeds, base):
    """The kernels' table: a row per kernel and corpus, the scan alone
    (scan/) beside the scan with the lines formed (lines/), median and
    best GB/s; with --base, its figures beside this build's, blank where
    its minsec_bench has no such benchmark."""
    rows, paths = {}, []
    for n in names:
        path, _, rest = n.partition("/")
        kernel, _, corpus_name = rest.partition("/")
        rows.setdefault((kernel, corpus_name), None)
        if path not in paths:
            paths.append(path)
    cell = lambda s, n: f"{s[n][0]:.2f}, {s[n][1]:.2f}" if n in s else ""
    ratio = lambda n: (f"{speeds[0][n][0] / speeds[1][n][0]:.2f}"
                       if n in speeds[0] and n in speeds[1] else "")
    heads = []
    for path in paths:
        heads += [f"{path} this build", f"{path} --base"] if base else [path]
    if base:
        heads += [f"{path}: ratio of medians" for path in paths]
    lines = ["| minsec_bench, GB/s: median, best | " + " | ".join(heads) + " |",
             "| --- |" + " ---: |" * len(heads)]
    for kernel, corpus_name in rows:
        cells = []
        for path in paths:
            n = f"{path}/{kernel}/{corpus_name}"
            cells += [cell(speeds[0], n)] + ([cell(speeds[1], n)] if base else [])
        if base:
            cells += [ratio(f"{path}/{kernel}/{corpus_name}") for path in paths]
        lines.append(f"| {kernel}, {corpus_name} | " + " | ".join(cells) + " |")
    return lines


def kernels_of(build):
    """The kernels this CPU runs in a build, in minsec_bench's order: from
    the reference to the one minsec runs."""
    return list(dict.fromkeys(n.split("/")[1] for n in bench_listing(build) if n.count("/") == 2))


def load_note(start, end):
    """The load average at both ends of the run, and whether the machine was
    quiet: a loaded machine slows the read floor (a copy out of the page
    cache) more than minsec, which flatters every ratio to it."""
    fmt = lambda l: ", ".join(f"{x:.2f}" for x in l)
    # At the end the load counts this run's own command, which ran all along.
    loud = [w for w, l, most in (("the start", start, 1), ("the end", end, 2)) if l[0] > most]
    verdict = ("the machine was quiet (1-minute load at most 1 at the start, and at most 2 at "
               "the end, this run's own command counted)" if not loud else
               f"the machine was NOT quiet (1-minute load above 1 at the start, or above 2 at "
               f"the end with this run's own command: {' and '.join(loud)}): "
               "a loaded machine flatters every ratio to the read floor")
    return f"Load average (1, 5, 15 minutes): {fmt(start)} at the start, {fmt(end)} at the end; {verdict}."


def build_source(build):
    """The source folder of a build folder, from its CMake cache."""
    try:
        with open(os.path.join(build, "CMakeCache.txt")) as f:
            for line in f:
                if line.startswith("CMAKE_HOME_DIRECTORY:"):
                    return line.split("=", 1)[1].strip()
    except OSError:
        pass
    return None


def read_size_of(source):
    """minsec's read size in bytes, from `read_size` in a source tree's
    tools/minsec.cpp (a product of integers), or None."""
    try:
        text = open(os.path.join(source, "tools", "minsec.cpp")).read()
    except (OSError, TypeError):
        return None
    m = re.search(r"constexpr\s+std::size_t\s+read_size\s*=\s*([0-9 *<()]+);", text)
    if not m or not re.fullmatch(r"[0-9 *]+", m.group(1)):
        return None
    n = 1
    for f in m.group(1).split("*"):
        n *= int(f)
    return n


def kib(n):
    return f"{n >> 20} MiB" if n % (1 << 20) == 0 else f"{n >> 10} KiB"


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
    info = cpuinfo()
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
        # The machine as the figures need it; the kernel's list of CPU
        # vulnerabilities and their mitigations says nothing of speed here.
        facts = [l for l in lscpu.rstrip("\n").splitlines() if not l.startswith("Vulnerability")]
        lines += ["", "`lscpu`:", "", "```"] + facts + ["```"]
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
    """The README's table (this build's rows alone), the plot and
    a link to the run."""
    root = os.path.dirname(HERE)
    rel = os.path.relpath(folder, root)
    lines = list(readme_table)
    lines += ["", f"![wall time against input size]({rel}/scaling.png)", "",
              f"The machine, the commit and the kernels' speeds of this run: [{rel}/]({rel}/)."]
    between(os.path.join(root, "README.md"), "<!-- begin compare.py -->", "<!-- end compare.py -->", lines)


def parse_variants(text):
    """NAME=PATH,...: the minsec of each (PATH/minsec for a build folder),
    and its read size where its source tells it."""
    variants = []
    for item in filter(None, (text or "").split(",")):
        name, eq, path = item.partition("=")
        if not eq or not name or not path:
            sys.exit(f"compare.py: --variants wants NAME=PATH,...; got {item!r}")
        path = os.path.abspath(path)
        exe = os.path.join(path, "minsec") if os.path.isdir(path) else path
        if not os.access(exe, os.X_OK):
            sys.exit(f"compare.py: --variants {name}: no minsec at {exe}")
        size = read_size_of(build_source(path)) if os.path.isdir(path) else None
        variants.append((name, exe, size))
    return variants


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--build", default="build")
    p.add_argument("--base", help="build folder of another minsec, run interleaved beside this one")
    p.add_argument("--variants", help="NAME=PATH,...: builds (or minsec binaries) that differ from this "
                   "one only in their read size, run interleaved beside it")
    p.add_argument("--core", type=int, help="pin every command to this CPU")
    p.add_argument("--rounds", type=int, default=11)
    p.add_argument("--logs-mib", type=int, default=1024)
    p.add_argument("--times-mib", type=int, default=256)
    p.add_argument("--quick", action="store_true",
                   help="a check of the script and the builds: few sizes and runs, short kernel runs")
    p.add_argument("--plot", help="where the plot goes (default: beside the corpora, or in the run record)")
    p.add_argument("--docs", action="store_true",
                   help="record the run in bench/runs/DATE-CPU/ and write the README's table")
    a = p.parse_args()
    if a.quick and a.docs:
        p.error("a --quick run's figures mean nothing: it records nothing (no --docs)")
    load_start = os.getloadavg()
    print(f"Load average at the start (1, 5, 15 minutes): {', '.join(f'{x:.2f}' for x in load_start)}"
          + ("; the machine is not quiet (1-minute load above 1)" if load_start[0] > 1 else ""),
          flush=True)
    machine_lines = machine(os.path.abspath(a.build), os.path.abspath(a.base) if a.base else None,
                            sys.argv[1:])
    build = os.path.abspath(a.build)
    variants = parse_variants(a.variants)
    if a.core is not None:
        os.sched_setaffinity(0, {a.core})  # every command inherits it
    minsec = os.path.join(build, "minsec")
    base = os.path.join(os.path.abspath(a.base), "minsec") if a.base else None
    read_size = read_size_of(build_source(build) or os.path.dirname(HERE))
    if not read_size:
        sys.exit(f"compare.py: no read_size in the tools/minsec.cpp of {build}'s source")
    floor_of = lambda size: f"{os.path.join(build, 'read_floor')} tools/cfg/time.txt {size}"
    floor = floor_of(read_size)
    # A floor at each variant's read size that differs from this build's.
    vfloors = list(dict.fromkeys(s for _, _, s in variants if s and s != read_size))
    work = os.path.join(os.environ.get("TMPDIR", "/tmp"), "minsec-bench")
    out = os.path.join(work, "out")
    os.makedirs(work, exist_ok=True)
    rows = []
    extra = set()  # the rows of --base and --variants, kept out of the README

    def variant_rows(what, times_, ref_time, per, fl):
        """A row per variant: its time, its ratio to ref_time, and the ratio
        to the floor at its own read size (fl: size -> time) where known."""
        for (name, _, size), t in zip(variants, times_):
            note = [f"{t / per:.2f}x the time of this build"]
            if size:
                note.insert(0, f"reads of {kib(size)}")
                if size != read_size:
                    note.append(f"{t / fl[size]:.2f} of the floor at its read size")
            rows.append((f"minsec {name}, {what}", t, t / ref_time, "; ".join(note), ""))
            extra.add(rows[-1][0])

    # Realistic logs: minsec and the floor interleaved, the other tools after.
    logs = corpus(work, build, "logs", a.logs_mib << 20)
    cmds = ([floor, f"{minsec} > {out}"] + ([f"{base} > {out}"] if base else [])
            + [f"{exe} > {out}" for _, exe, _ in variants] + [floor_of(s) for s in vfloors])
    f, m, *rest = interleaved(logs, cmds, a.rounds, out)
    b, rest = rest[:1 if base else 0], rest[1 if base else 0:]
    v, vf = rest[:len(variants)], dict(zip(vfloors, rest[len(variants):]))
    rm = f"rm -f {out}"
    py, rg, gr = hyperfine(logs, [f"python3 {HERE}/py_re.py > {out}", f"{RG} > {out}", f"{GREP} > {out}"],
                           runs=2, warmup=0, prepare=rm)
    mb = a.logs_mib
    rows.append((f"read floor, {mb} MiB of logs", f, 1.0, f"reads of {kib(read_size)}", ""))
    for s in vfloors:
        rows.append((f"read floor in reads of {kib(s)}, {mb} MiB of logs", vf[s], vf[s] / f, "", ""))
        extra.add(rows[-1][0])
    rows.append((f"minsec, {mb} MiB of logs", m, m / f, "", goal_note(m / f, 2.0)))
    if base:
        rows.append((f"minsec of --base, {mb} MiB of logs", b[0], b[0] / f,
                     f"{b[0] / m:.2f}x the time of this build", ""))
    variant_rows(f"{mb} MiB of logs", v, f, m, vf)
    for name, t in (("ripgrep -o -r", rg), ("grep -oaE \\| cut", gr), ("python3 re", py)):
        rows.append((f"{name}, {mb} MiB of logs", t, t / f, f"{t / m:.0f}x minsec", ""))
    agree = all(same_output(logs, minsec, c) for c in (RG, GREP, f"python3 {HERE}/py_re.py"))
    agree_base = same_output(logs, minsec, base) if base else None
    agree_variants = all(same_output(logs, minsec, exe) for _, exe, _ in variants)

    # Back-to-back times: every byte is part of a time and two thirds of the
    # input come out again, so the output writes count.
    times = corpus(work, build, "times", a.times_mib << 20)
    ref = os.path.join(work, "times.out")
    subprocess.run(f"{minsec} > {ref}", shell=True, cwd=times, check=True)
    cmds = ([floor, f"{minsec} > {out}", f"cat {ref} > {out}"] + ([f"{base} > {out}"] if base else [])
            + [f"{exe} > {out}" for _, exe, _ in variants] + [floor_of(s) for s in vfloors])
    f2, m2, c2, *rest = interleaved(times, cmds, a.rounds, out)
    b2, rest = rest[:1 if base else 0], rest[1 if base else 0:]
    v2, vf2 = rest[:len(variants)], dict(zip(vfloors, rest[len(variants):]))
    mb2 = a.times_mib
    rows.append((f"minsec, {mb2} MiB of back-to-back times", m2, m2 / (f2 + c2),
                 f"ratio to read floor + cat of the output ({f2:.3f} s + {c2:.3f} s)",
                 goal_note(m2 / (f2 + c2), 2.0)))
    if base:
        rows.append((f"minsec of --base, {mb2} MiB of back-to-back times", b2[0], b2[0] / (f2 + c2),
                     f"{b2[0] / m2:.2f}x the time of this build", ""))
        agree_base = agree_base and same_output(times, minsec, base)
    variant_rows(f"{mb2} MiB of back-to-back times", v2, f2 + c2, m2,
                 {s: t + c2 for s, t in vf2.items()})
    agree_variants = agree_variants and all(same_output(times, minsec, exe) for _, exe, _ in variants)

    # Memory and start-up.
    small = os.path.join(work, "small")
    os.makedirs(os.path.join(small, "tools", "cfg"), exist_ok=True)
    with open(os.path.join(small, "tools", "cfg", "time.txt"), "wb") as s:
        s.write((b"Dec 20 04:15:11 web01 sshd[2311]: ok\n" * 28)[:1024])
    big_rss, small_rss = peak_rss_kib(logs, build, minsec), peak_rss_kib(small, build, minsec)
    variant_rss = [(name, peak_rss_kib(logs, build, exe), peak_rss_kib(small, build, exe))
                   for name, exe, _ in variants]
    missing = os.path.join(work, "missing")
    os.makedirs(missing, exist_ok=True)
    noop = os.path.join(build, "noop")
    s_m, s_n = hyperfine(missing, [minsec, noop], runs=50 if a.quick else 1000,
                         warmup=5 if a.quick else 50, shell=False)
    rows.append(("minsec start-up, missing file", s_m, s_m / s_n,
                 f"ratio to a C++ program that returns at once ({s_n * 1000:.2f} ms)", ""))

    # Growth with size. The copying regex baseline is quadratic, so it runs
    # on the smaller sizes only.
    plot_rows = []
    for size in [1, 2] if a.quick else [1, 2, 4, 8, 16, 32, 64]:
        d = corpus(work, build, "logs", size << 20)
        t_m, t_rg, t_gr = hyperfine(d, [f"{minsec} > {out}", f"{RG} > {out}", f"{GREP} > {out}"], runs=3,
                                    prepare=rm)
        t_rx = "?"
        if size <= (1 if a.quick else 8):
            (t_rx,) = hyperfine(d, [f"{build}/regex_copy > {out}"], runs=1, warmup=0, prepare=rm)
            rows.append((f"std::regex copying the remainder, {size} MiB of logs", t_rx, t_rx / t_m,
                         "x minsec", ""))
        plot_rows.append((size, t_m, t_rg, t_gr, t_rx))

    # The core alone, per kernel, corpus and path, from minsec_bench.
    builds = [build] + ([os.path.abspath(a.base)] if base else [])
    names, speeds = kernel_speeds(builds, 1 if a.quick else max(3, a.rounds // 2),
                                  "0.01" if a.quick else "0.1")
    kernels = kernels_of(build)
    load_end = os.getloadavg()
    load = load_note(load_start, load_end)

    def table(goals):
        """The CPU line, the load, the table and the notes; with goals, the
        verdict on each goal of bench/ and the rows of --base and --variants
        too (for the run record, not for the README)."""
        lines = [f"CPU: {cpu_model()}" + (f"; every command pinned to CPU {a.core}" if a.core is not None else ""),
                 "", load, "",
                 f"Kernels on this CPU: {', '.join(kernels)}; minsec runs {kernels[-1]}.", "",
                 "| case | median wall time (s) | ratio | note |", "| --- | ---: | ---: | --- |"]
        for name, t, r, note, goal in rows:
            if not goals and (name in extra or "--base" in name):
                continue
            note = "; ".join(x for x in (note, goal if goals else "") if x)
            lines.append(f"| {name} | {t:.4f} | {r:.2f} | {note} |")
        rss_goal = (f"; goal <= 1024: {'reached' if big_rss - small_rss <= 1024 else 'NOT reached'}"
                    if goals else "")
        lines += ["", f"Peak RSS: {big_rss} KiB on {mb} MiB, {small_rss} KiB on 1 KiB "
                      f"(difference {big_rss - small_rss} KiB{rss_goal})."]
        for name, vb, vs in variant_rss if goals else []:
            lines.append(f"Peak RSS of minsec {name}: {vb} KiB on {mb} MiB, {vs} KiB on 1 KiB "
                         f"(difference {vb - vs} KiB).")
        lines.append(f"ripgrep, grep and python3 print the same bytes as minsec: {'yes' if agree else 'NO'}.")
        if base and goals:
            lines.append(f"The --base minsec prints the same bytes on both corpora: {'yes' if agree_base else 'NO'}.")
        if variants and goals:
            lines.append(f"The --variants print the same bytes on both corpora: {'yes' if agree_variants else 'NO'}.")
        return lines

    report = io.StringIO()
    with contextlib.redirect_stdout(report):
        print("\n".join(table(goals=True)))
        print()
        print("\n".join(kernel_table(names, speeds, base)))

    print(report.getvalue(), end="")
    print(load)  # the last word too: whether these figures came from a quiet machine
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
                               "", "## The machine", "", f"- {load}"] + machine_lines + [""]))
        with open(os.path.join(folder, "tables.md"), "w") as f:
            f.write("\n".join(["# The tables of compare.py", "",
                               "The goals are bench/'s, for one thread.", ""] +
                               report.getvalue().splitlines() +
                               ["", "![wall time against input size](scaling.png)", ""]))
        update_readme(table(goals=False), folder)
        print(f"Run record: {folder}; README.md's table updated")


if __name__ == "__main__":
    main()
