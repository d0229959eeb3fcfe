#!/usr/bin/env python3
"""Whole-process comparison of minsec with the read floor and the tools
people use instead, all measured in one run. Prints the CPU it ran on and a
markdown table of ratios, and plots the time against the input size.

    python3 bench/compare.py [--build DIR] [--base DIR] [--core N] [--docs]
                             [--rounds N] [--logs-mib N] [--times-mib N]
                             [--variants NAME=PATH,...]
                             [--kernel-builds NAME=DIR,...|all]
                             [--windows DIR] [--quick]

minsec, the read floor, cat of its output, Hyperscan (bench/hs_peer.cpp,
where the build has it) and the Windows build under Wine (where there is a
windows build and Wine) run interleaved, round after round, and the table
gives their medians; --base DIR runs the minsec of another build (an older
commit) among them, --variants the minsec of builds that differ from this
one only in their read size (PATH a build folder, or a minsec binary), each
beside a read floor at its own read size where its source tells it, and
--kernel-builds the minsec of builds made with -DMINSEC_BENCH_KERNEL=NAME
(`all`: made here, one per kernel this CPU runs, and with --base the same
of the base's source where it has that option, so that each kernel's whole
program stands beside the release before). The read floor reads in
the read size of this build's tools/io_sizes.hpp. --core N pins every
command to that CPU. Every command that writes output writes a new file, on
the disk of the corpora, as a user's redirection to a new file does.

The goals are those of bench/goals.json, printed with the table, per
instruction set: this CPU's fastest kernel's for minsec, and each kernel
build's own kernel's for its rows. Beside minsec's time (and each kernel
build's) stands its serial limit: the read floor, plus the kernel
minsec runs at its in-cache speed (minsec_bench's best lines/ figure), plus
the write floor (bench/write_floor.cpp: the output's bytes written from
memory in blocks of minsec's output capacity). Every timing of the run goes to timings.json, beside
the run record or the corpora, with `uname -r` and the output's file
system, which the table names too.

The load average is printed at the start and at the end: a loaded machine
slows the read floor more than minsec and flatters every ratio to it, so a
run says it was not quiet when the 1-minute load was above 1 at its start,
or above 2 at its end, where this run's own command, running all along,
counts for 1.
--quick (with small --logs-mib and --times-mib) checks this script and the
builds in seconds; its figures mean nothing and it records nothing.

Without --docs it writes nothing into the checkout: the plot and the
timings go beside the corpora. --docs records the run in a new folder
bench/runs/DATE-CPU/ (the machine, the tables, the timings, the plot) and
writes the README's table, between its markers, with a link to that folder;
nothing else.

Needs hyperfine, ripgrep, GNU grep, python3 and gnuplot, and a build made
with -DMINSEC_BENCHMARKS=ON. Corpora go to $TMPDIR/minsec-bench. It stops
with a message, after the table, when a build or a peer did not print
minsec's bytes.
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


# Every timing of the run, per case and command: {label: {"command", "cwd",
# "seconds": [...]}}, written beside the run record (or the corpora).
RAW = {}


def keep_raw(label, command, cwd, seconds):
    RAW[label] = {"command": command, "cwd": cwd, "seconds": list(seconds)}


def interleaved(cwd, commands, rounds, out, tag):
    """Median wall time in seconds of each command, {key: median} for
    commands [(key, command), ...], run round-robin after a warm-up round,
    so that a change in the machine's load falls on all of them alike. Each
    run writes a new file: out is removed before it. Every round's time is
    kept (RAW, as "tag: key")."""
    times = {k: [] for k, _ in commands}
    for r in range(rounds + 1):
        for k, c in commands:
            if os.path.lexists(out):
                os.unlink(out)
            t0 = time.perf_counter()
            subprocess.run(c, shell=True, cwd=cwd, check=True)
            t = time.perf_counter() - t0
            if r > 0:
                times[k].append(t)
    for k, c in commands:
        keep_raw(f"{tag}: {k}", c, cwd, times[k])
    return {k: statistics.median(t) for k, t in times.items()}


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


def base_kernel_builds(text, base, kernels, work):
    """With --kernel-builds all and --base, the same kernel builds of the
    base's source, where it knows MINSEC_BENCH_KERNEL (an older one does not,
    and is said so): each kernel's whole program against the release before.
    [(name, minsec)]."""
    if text != "all" or not base:
        return []
    source = build_source(base)
    try:
        with open(os.path.join(source or "", "CMakeLists.txt")) as f:
            knows = "MINSEC_BENCH_KERNEL" in f.read()
    except OSError:
        knows = False
    if not knows:
        print(f"--base's source ({source}) has no MINSEC_BENCH_KERNEL: no kernel rows of --base.")
        return []
    return kernel_builds(text, base, kernels, work, tag="base-kernel")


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


def size_in(path, name):
    """The value of `constexpr std::size_t NAME = A * B ...;` in a file (a
    product of integers), or None where the file has no such line."""
    try:
        text = open(path).read()
    except (OSError, TypeError):
        return None
    m = re.search(r"constexpr\s+std::size_t\s+" + name + r"\s*=\s*([0-9 *<()]+);", text)
    if not m or not re.fullmatch(r"[0-9 *]+", m.group(1)):
        return None
    n = 1
    for f in m.group(1).split("*"):
        n *= int(f)
    return n


def read_size_of(source):
    """minsec's read size in bytes, from `read_size` in a source tree's
    tools/io_sizes.hpp (in an older tree, tools/minsec.cpp), or None. A tree
    whose tools/minsec.cpp states a size of its own that differs from the
    header's stops the run: its read floor and its minsec would not read
    alike."""
    if not source:
        return None
    header = size_in(os.path.join(source, "tools", "io_sizes.hpp"), "read_size")
    own = size_in(os.path.join(source, "tools", "minsec.cpp"), "read_size")
    if header and own and header != own:
        sys.exit(f"compare.py: {source}: read_size is {own} in tools/minsec.cpp but {header} in "
                 "tools/io_sizes.hpp")
    return header or own


def kib(n):
    return f"{n >> 20} MiB" if n % (1 << 20) == 0 else f"{n >> 10} KiB"


def hyperfine(cwd, commands, runs=None, warmup=1, shell=True, prepare=None, tag=None, keys=None):
    """Median wall time in seconds of each command, measured together; every
    run's time kept (RAW, as "tag: key", keys defaulting to the commands)."""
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
        results = json.load(open(j.name))["results"]
    for k, c, r in zip(keys or commands, commands, results):
        keep_raw(f"{tag}: {k}" if tag else k, c, cwd, r["times"])
    return [r["median"] for r in results]


def peak_rss_kib(cwd, build, exe):
    """Peak resident set of one run, from the kernel's own account."""
    out = subprocess.run([os.path.join(build, "peak_rss"), exe], cwd=cwd, check=True,
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    return int(out.stderr.split()[0])  # "528 KiB"


def same_output(cwd, a, b):
    ra = subprocess.run(a, shell=True, cwd=cwd, capture_output=True).stdout
    rb = subprocess.run(b, shell=True, cwd=cwd, capture_output=True).stdout
    return ra == rb


GOALS = os.path.join(HERE, "goals.json")


def goals_for(kernels):
    """bench/goals.json's goals that apply to the last of these kernels (a
    CPU that runs them all, or a kernel build of the last):
    {case: (at_most, floor_read, what, of)}."""
    goals = {}
    for g in json.load(open(GOALS))["goals"]:
        for c in g["by_cpu"]:
            if c["cpu_has"] is None or c["cpu_has"] in kernels:
                goals[g["case"]] = (c["at_most"], g["floor_read"], g["what"], g.get("of", "floor"))
                break
    return goals


def goal_note(value, goal):
    verdict = "reached" if value <= goal else "NOT reached"
    return f"goal <= {goal:g}: {verdict}"


def uname_r():
    return os.uname().release


def file_system_of(path):
    """The file system that path is on: its device, type and mount options,
    as findmnt tells them (stat -f's type where findmnt is missing)."""
    if shutil.which("findmnt"):
        out = subprocess.run(["findmnt", "-T", path, "-no", "SOURCE,FSTYPE,OPTIONS"],
                             capture_output=True, text=True).stdout.split()
        if len(out) >= 2:
            return f"{out[1]} on {out[0]}" + (f" ({out[2]})" if len(out) > 2 else "")
    out = subprocess.run(["stat", "-f", "-c", "%T", path], capture_output=True, text=True).stdout
    return out.strip() or "unknown"


def cache_value(build, key):
    """A value of a build folder's CMake cache, or None."""
    try:
        with open(os.path.join(build, "CMakeCache.txt")) as f:
            for line in f:
                if line.startswith(key + ":"):
                    return line.split("=", 1)[1].strip()
    except OSError:
        pass
    return None


def windows_build(arg):
    """The minsec.exe of a windows build and the Wine that runs it, or None:
    the build folder given (default: build-windows beside this checkout, if
    it is there), the Wine its configure found, else wine64 or wine."""
    folder = os.path.abspath(arg or os.path.join(os.path.dirname(HERE), "build-windows"))
    exe = os.path.join(folder, "minsec.exe")
    if not os.path.exists(exe):
        if arg:
            sys.exit(f"compare.py: --windows: no minsec.exe in {folder}")
        return None
    wine = cache_value(folder, "MINSEC_WINE")
    if not wine or not os.access(wine, os.X_OK):
        wine = shutil.which("wine64") or shutil.which("wine")
    if not wine:
        if arg:
            sys.exit("compare.py: --windows: Wine is not installed")
        return None
    return exe, wine


def kernel_builds(text, build, kernels, work, tag="kernel"):
    """--kernel-builds: NAME=DIR,... (each a build configured with
    -DMINSEC_BENCH_KERNEL=NAME), or `all`: a build of this build's source per
    kernel this CPU runs, made in the corpora's folder, in folders named for
    tag. [(name, minsec)]."""
    if not text:
        return []
    if text == "all":
        source = build_source(build)
        if not source:
            sys.exit(f"compare.py: --kernel-builds all: no source folder in {build}'s cache")
        made = []
        for k in kernels:
            folder = os.path.join(work, f"{tag}-{k}")
            subprocess.run(["cmake", "-S", source, "-B", folder, "-G", "Ninja", "-DMINSEC_TESTS=OFF",
                            f"-DMINSEC_BENCH_KERNEL={k}", "-DCMAKE_BUILD_TYPE=Release"],
                           check=True, stdout=subprocess.DEVNULL)
            subprocess.run(["cmake", "--build", folder, "--target", "minsec"], check=True,
                           stdout=subprocess.DEVNULL)
            made.append((k, os.path.join(folder, "minsec")))
        return made
    builds = []
    for item in text.split(","):
        name, eq, path = item.partition("=")
        exe = os.path.join(os.path.abspath(path), "minsec")
        if not eq or not os.access(exe, os.X_OK):
            sys.exit(f"compare.py: --kernel-builds wants NAME=DIR,... or all; no minsec for {item!r}")
        if cache_value(os.path.abspath(path), "MINSEC_BENCH_KERNEL") != name:
            sys.exit(f"compare.py: --kernel-builds {name}: {path} was not configured with "
                     f"-DMINSEC_BENCH_KERNEL={name}")
        builds.append((name, exe))
    return builds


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
             f"- The kernel (`uname -r`): {uname_r()}",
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
    p.add_argument("--kernel-builds", help="NAME=DIR,...: builds configured with "
                   "-DMINSEC_BENCH_KERNEL=NAME, or `all` to make one per kernel this CPU runs; each "
                   "kernel's whole-program time, interleaved beside this build")
    p.add_argument("--windows", help="a windows preset build folder, its minsec.exe run under Wine "
                   "(default: build-windows beside this checkout, where it and Wine are there)")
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
        sys.exit(f"compare.py: no read_size in the tools/io_sizes.hpp of {build}'s source")
    kernels = kernels_of(build)
    goals = goals_for(kernels)
    floor_of = lambda size: f"{os.path.join(build, 'read_floor')} tools/cfg/time.txt {size}"
    floor = floor_of(read_size)
    write_floor = os.path.join(build, "write_floor")
    # The floor the goals are stated against, where its read size is not minsec's.
    # The kernel builds' goals, each its own kernel's.
    kernel_goals = {k: goals_for(kernels[:i + 1]) for i, k in enumerate(kernels)}
    goal_reads = {g[1] for gs in kernel_goals.values() for g in gs.values()
                  if g[3] == "floor" and g[1] and g[1] != read_size}
    # A floor at each variant's read size that differs from this build's.
    vfloors = list(dict.fromkeys(s for _, _, s in variants if s and s != read_size))
    floors = list(dict.fromkeys(vfloors + sorted(goal_reads)))
    work = os.path.join(os.environ.get("TMPDIR", "/tmp"), "minsec-bench")
    out = os.path.join(work, "out")
    os.makedirs(work, exist_ok=True)
    out_fs = file_system_of(work)
    kbuilds = kernel_builds(a.kernel_builds, build, kernels, work)
    bkbuilds = base_kernel_builds(a.kernel_builds, os.path.abspath(a.base) if a.base else None,
                                  kernels, work)
    hs = os.path.join(build, "hs_peer")
    hs_modes = ["block", "stream"] if os.access(hs, os.X_OK) else []
    if not hs_modes:
        print("No hs_peer in this build (no Hyperscan where it was configured): no Hyperscan rows.")
    win = windows_build(a.windows)
    wine_env = ""
    if win:
        # A prefix of the run's own, made before the timings, and Wine's
        # server kept running through them (a fixed cost, like its start-up).
        prefix = os.path.join(work, "wineprefix")
        wine_env = f"WINEPREFIX={prefix} WINEDEBUG=-all "
        wineserver = (cache_value(os.path.dirname(win[0]), "MINSEC_WINESERVER")
                      or shutil.which("wineserver") or "wineserver")
        # Persistent (-p) from the start; it says so where one runs already.
        subprocess.run(f"{wine_env}{wineserver} -p", shell=True, stderr=subprocess.DEVNULL)
        subprocess.run(f"{wine_env}{win[1]} cmd /c exit", shell=True, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    elif a.windows is None:
        print("No windows build with Wine (cmake --workflow --preset windows makes one): no Windows rows.")
    wine_cmd = f"{wine_env}{win[1]} {win[0]}" if win else None
    rows = []
    extra = set()  # the rows of --base, --variants and the rest, kept out of the README

    def row(name, t, r, note, goal="", readme=False):
        rows.append((name, t, r, note, goal))
        if not readme:
            extra.add(name)

    def variant_rows(what, times_, ref_time, per, fl):
        """A row per variant: its time, its ratio to ref_time, and the ratio
        to the floor at its own read size (fl: size -> time) where known."""
        for (name, _, size), t in zip(variants, times_):
            note = [f"{t / per:.2f}x the time of this build"]
            if size:
                note.insert(0, f"reads of {kib(size)}")
                if size != read_size:
                    note.append(f"{t / fl[size]:.2f} of the floor at its read size")
            row(f"minsec {name}, {what}", t, t / ref_time, "; ".join(note))

    def kernel_rows(what, R, per, ref_time, goal=None):
        """A row per kernel build, its ratio to per and to ref_time (this
        build's), and with goal (kernel, time -> verdict) its kernel's goal;
        and per kernel build of --base, its ratio to this build's on the same
        kernel. R: the corpus's medians."""
        for n, _ in kbuilds:
            t = R[f"kernel {n}"]
            row(f"minsec on the {n} kernel, {what}", t, t / per, f"{t / ref_time:.2f}x the time of this build",
                goal(n, t) if goal else "")
        for n, _ in bkbuilds:
            t = R[f"base kernel {n}"]
            row(f"minsec of --base on the {n} kernel, {what}", t, t / per,
                f"{t / R[f'kernel {n}']:.2f}x the time of this build on it")

    def peers(ref, with_cat):
        """The commands every corpus runs interleaved: minsec, the floors,
        cat of minsec's output in ref, the other builds and the peers."""
        cmds = [("floor", floor), ("minsec", f"{minsec} > {out}")]
        cmds += [("cat", f"cat {ref} > {out}")] if with_cat else []
        cmds += [("write floor", f"{write_floor} {os.path.getsize(ref)} > {out}")]
        cmds += [("base", f"{base} > {out}")] if base else []
        cmds += [(f"variant {n}", f"{exe} > {out}") for n, exe, _ in variants]
        cmds += [(f"kernel {n}", f"{exe} > {out}") for n, exe in kbuilds]
        cmds += [(f"base kernel {n}", f"{exe} > {out}") for n, exe in bkbuilds]
        cmds += [(f"floor {s}", floor_of(s)) for s in floors]
        cmds += [(f"hs {m}", f"{hs} {m} > {out}") for m in hs_modes]
        # The Windows build and its start-up on a missing file, with the
        # Linux build's, in the same rounds: what one run of each costs
        # before its first byte, taken off to give the time per byte.
        if win:
            cmds += [("wine", f"{wine_cmd} > {out}"),
                     ("wine start-up", f"cd {missing} && {wine_cmd} > {out}"),
                     ("start-up", f"cd {missing} && {minsec} > {out}")]
        return cmds

    def same_bytes(cwd):
        """Whether each build and peer prints minsec's bytes on a corpus."""
        others = {"base": base} if base else {}
        others.update({f"variant {n}": exe for n, exe, _ in variants})
        others.update({f"kernel {n}": exe for n, exe in kbuilds})
        others.update({f"base kernel {n}": exe for n, exe in bkbuilds})
        others.update({f"hs {m}": f"{hs} {m}" for m in hs_modes})
        if win:
            # Windows ends its lines with CR LF.
            others["wine"] = f"{wine_cmd} | tr -d '\\r'"
        return {k: same_output(cwd, minsec, c) for k, c in others.items()}

    missing = os.path.join(work, "missing")
    os.makedirs(missing, exist_ok=True)

    # Realistic logs: minsec, the floors and the peers interleaved, the
    # slower tools after.
    logs = corpus(work, build, "logs", a.logs_mib << 20)
    logs_ref = os.path.join(work, "logs.out")
    subprocess.run(f"{minsec} > {logs_ref}", shell=True, cwd=logs, check=True)
    L = interleaved(logs, peers(logs_ref, True), a.rounds, out, "logs")
    f, m = L["floor"], L["minsec"]
    rm = f"rm -f {out}"
    py, rg, gr = hyperfine(logs, [f"python3 {HERE}/py_re.py > {out}", f"{RG} > {out}", f"{GREP} > {out}"],
                           runs=2, warmup=0, prepare=rm, tag="logs", keys=["python3", "ripgrep", "grep"])
    mb = a.logs_mib
    row(f"read floor, {mb} MiB of logs", f, 1.0, f"reads of {kib(read_size)}", readme=True)
    for s_ in floors:
        row(f"read floor in reads of {kib(s_)}, {mb} MiB of logs", L[f"floor {s_}"], L[f"floor {s_}"] / f, "")
    logs_goal, logs_goal_read, _, logs_of = goals["logs"]
    if logs_of == "floor":
        logs_goal_floor = L[f"floor {logs_goal_read}"] if logs_goal_read in goal_reads else f
        row(f"minsec, {mb} MiB of logs", m, m / f,
            "" if logs_goal_floor == f else f"{m / logs_goal_floor:.2f} of the floor in reads of "
            f"{kib(logs_goal_read)}", goal_note(m / logs_goal_floor, logs_goal), readme=True)
    else:  # its goal stands on the serial limit's row
        row(f"minsec, {mb} MiB of logs", m, m / f, "", readme=True)
    if base:
        row(f"minsec of --base, {mb} MiB of logs", L["base"], L["base"] / f,
            f"{L['base'] / m:.2f}x the time of this build")
    variant_rows(f"{mb} MiB of logs", [L[f"variant {n}"] for n, _, _ in variants], f, m,
                 {s_: L[f"floor {s_}"] for s_ in floors})
    kernel_rows(f"{mb} MiB of logs", L, f, m)
    for md in hs_modes:
        t = L[f"hs {md}"]
        row(f"Hyperscan, {md} mode, {mb} MiB of logs", t, t / f, f"{t / m:.1f}x minsec", readme=True)
    for name, t in (("ripgrep -o -r", rg), ("grep -oaE \\| cut", gr), ("python3 re", py)):
        row(f"{name}, {mb} MiB of logs", t, t / f, f"{t / m:.0f}x minsec", readme=True)
    agree = all(same_output(logs, minsec, c) for c in (RG, GREP, f"python3 {HERE}/py_re.py"))
    agree_others = same_bytes(logs)

    # Back-to-back times: every byte is part of a time and two thirds of the
    # input come out again, so the output writes count.
    times = corpus(work, build, "times", a.times_mib << 20)
    ref = os.path.join(work, "times.out")
    subprocess.run(f"{minsec} > {ref}", shell=True, cwd=times, check=True)
    D = interleaved(times, peers(ref, True), a.rounds, out, "back-to-back")
    f2, m2, c2 = D["floor"], D["minsec"], D["cat"]
    mb2 = a.times_mib
    dense_goal, dense_goal_read, _, _ = goals["dense"]
    dense_goal_floor = D[f"floor {dense_goal_read}"] if dense_goal_read in goal_reads else f2
    row(f"minsec, {mb2} MiB of back-to-back times", m2, m2 / (f2 + c2),
        f"ratio to read floor + cat of the output ({f2:.3f} s + {c2:.3f} s)"
        + ("" if dense_goal_floor == f2 else f"; {m2 / (dense_goal_floor + c2):.2f} of the floor in "
           f"reads of {kib(dense_goal_read)} + cat"),
        goal_note(m2 / (dense_goal_floor + c2), dense_goal), readme=True)
    if base:
        row(f"minsec of --base, {mb2} MiB of back-to-back times", D["base"], D["base"] / (f2 + c2),
            f"{D['base'] / m2:.2f}x the time of this build")
    variant_rows(f"{mb2} MiB of back-to-back times", [D[f"variant {n}"] for n, _, _ in variants],
                 f2 + c2, m2, {s_: D[f"floor {s_}"] + c2 for s_ in floors})
    def kernel_dense_goal(n, t):
        at_most, read, _, _ = kernel_goals[n]["dense"]
        fl = D[f"floor {read}"] if read in goal_reads else f2
        return f"{t / (fl + c2):.2f} of the floor in reads of {kib(read or read_size)} + cat; " + \
            goal_note(t / (fl + c2), at_most)
    kernel_rows(f"{mb2} MiB of back-to-back times", D, f2 + c2, m2, kernel_dense_goal)
    for md in hs_modes:
        t = D[f"hs {md}"]
        row(f"Hyperscan, {md} mode, {mb2} MiB of back-to-back times", t, t / (f2 + c2),
            f"{t / m2:.1f}x minsec", readme=True)
    for k, same in same_bytes(times).items():
        agree_others[k] = agree_others[k] and same

    # Memory and start-up.
    small = os.path.join(work, "small")
    os.makedirs(os.path.join(small, "tools", "cfg"), exist_ok=True)
    with open(os.path.join(small, "tools", "cfg", "time.txt"), "wb") as s:
        s.write((b"Dec 20 04:15:11 web01 sshd[2311]: ok\n" * 28)[:1024])
    big_rss, small_rss = peak_rss_kib(logs, build, minsec), peak_rss_kib(small, build, minsec)
    variant_rss = [(name, peak_rss_kib(logs, build, exe), peak_rss_kib(small, build, exe))
                   for name, exe, _ in variants]
    noop = os.path.join(build, "noop")
    s_m, s_n = hyperfine(missing, [minsec, noop], runs=50 if a.quick else 1000,
                         warmup=5 if a.quick else 50, shell=False, tag="start-up",
                         keys=["minsec", "noop"])
    row("minsec start-up, missing file", s_m, s_m / s_n,
        f"ratio to a C++ program that returns at once ({s_n * 1000:.2f} ms)", readme=True)

    # The Windows build under Wine beside the Linux build, each one's start-up
    # on a missing file in the same rounds taken off its time.
    if win:
        for what, R, size in ((f"{mb} MiB of logs", L, mb), (f"{mb2} MiB of back-to-back times", D, mb2)):
            s_w, s_l = R["wine start-up"], R["start-up"]
            row(f"minsec.exe under Wine start-up, missing file, in the rounds of the {what}", s_w,
                s_w / s_l, "x the Linux build's")
            per, lin_per = (R["wine"] - s_w) / size, (R["minsec"] - s_l) / size
            row(f"minsec.exe under Wine, {what}", R["wine"], per / lin_per if per > 0 < lin_per else 0,
                f"ratio per byte to the Linux build, start-ups taken off ({per * 1000:.2f} against "
                f"{lin_per * 1000:.2f} ms per MiB)" if per > 0 < lin_per else
                "start-up outweighs the input: no time per byte")

    # Growth with size. The copying regex baseline is quadratic, so it runs
    # on the smaller sizes only.
    plot_rows = []
    for size in [1, 2] if a.quick else [1, 2, 4, 8, 16, 32, 64]:
        d = corpus(work, build, "logs", size << 20)
        t_m, t_rg, t_gr = hyperfine(d, [f"{minsec} > {out}", f"{RG} > {out}", f"{GREP} > {out}"], runs=3,
                                    prepare=rm, tag=f"logs of {size} MiB", keys=["minsec", "ripgrep", "grep"])
        t_rx = "?"
        if size <= (1 if a.quick else 8):
            (t_rx,) = hyperfine(d, [f"{build}/regex_copy > {out}"], runs=1, warmup=0, prepare=rm,
                                tag=f"logs of {size} MiB", keys=["regex_copy"])
            row(f"std::regex copying the remainder, {size} MiB of logs", t_rx, t_rx / t_m,
                "x minsec", readme=True)
        plot_rows.append((size, t_m, t_rg, t_gr, t_rx))

    # The core alone, per kernel, corpus and path, from minsec_bench.
    builds = [build] + ([os.path.abspath(a.base)] if base else [])
    names, speeds = kernel_speeds(builds, 1 if a.quick else max(3, a.rounds // 2),
                                  "0.01" if a.quick else "0.1")
    if win:
        subprocess.run(f"{wine_env}{wineserver} -k", shell=True)

    # minsec's serial limit: one thread can do no better than the read's
    # copy at minsec's read size, then the kernel minsec runs at its
    # in-cache speed (minsec_bench's best lines/ figure, the scan with the
    # lines formed), then the write of its output from memory (the write
    # floor; cat of the output would count a read of it as well).
    # Each kernel build's serial limit the same way, with its kernel's goal.
    for what, corpus_name, size, R, case in ((f"{mb} MiB of logs", "logs", mb << 20, L, "logs"),
                                             (f"{mb2} MiB of back-to-back times", "back_to_back",
                                              mb2 << 20, D, "dense serial")):
        for n, key, title in [(kernels[-1], "minsec", "minsec's serial limit")] + \
                [(k, f"kernel {k}", f"the serial limit of minsec on the {k} kernel") for k, _ in kbuilds]:
            speed = speeds[0].get(f"lines/{n}/{corpus_name}")
            if not speed:
                continue
            scan = size / (speed[1] * 1e9)
            limit = R["floor"] + scan + R["write floor"]
            g = kernel_goals[n].get(case)
            whose = "minsec's" if key == "minsec" else "its"
            row(f"{title}, {what}", limit, R[key] / limit,
                f"ratio: {whose} time to it; the read floor "
                f"{R['floor']:.4f} s + the {n} kernel at {speed[1]:.2f} GB/s {scan:.4f} s + the write "
                f"floor {R['write floor']:.4f} s",
                goal_note(R[key] / limit, g[0]) if g and g[3] == "serial limit" else "",
                readme=key == "minsec")

    load_end = os.getloadavg()
    load = load_note(load_start, load_end)

    def table(with_goals):
        """The CPU line, the load, the table and the notes; with_goals, the
        verdict on each goal of bench/goals.json and the rows of --base,
        --variants and the rest too (for the run record, not the README)."""
        lines = [f"CPU: {cpu_model()}" + (f"; every command pinned to CPU {a.core}" if a.core is not None else ""),
                 "", f"Linux {uname_r()}; the output goes to a new file on {out_fs}.", "", load, "",
                 f"Kernels on this CPU: {', '.join(kernels)}; minsec runs {kernels[-1]}.", ""]
        if with_goals:
            lines += [f"Goals ({os.path.relpath(GOALS, os.path.dirname(HERE))}, for this CPU; a kernel "
                      "build's rows take its own kernel's, as on a CPU whose fastest kernel it is):", ""]
            lines += [f"- {what}: at most {at_most:g}" + (f" (floor in reads of {kib(r)})" if r else "")
                      for at_most, r, what, _ in goals.values()]
            lines += [f"- for the {k} kernel: " + ", ".join(f"{c} at most {g[0]:g}" for c, g in kg.items()
                                                           if g != goals.get(c))
                      for k, kg in kernel_goals.items()
                      if any(g != goals.get(c) for c, g in kg.items()) and k in dict(kbuilds)] + [""]
        lines += ["| case | median wall time (s) | ratio | note |", "| --- | ---: | ---: | --- |"]
        for name, t, r, note, goal in rows:
            if not with_goals and name in extra:
                continue
            note = "; ".join(x for x in (note, goal if with_goals else "") if x)
            lines.append(f"| {name} | {t:.4f} | {r:.2f} | {note} |")
        rss_goal = f"; {goal_note(big_rss - small_rss, goals['rss'][0])}" if with_goals else ""
        lines += ["", f"Peak RSS: {big_rss} KiB on {mb} MiB, {small_rss} KiB on 1 KiB "
                      f"(difference {big_rss - small_rss} KiB{rss_goal})."]
        for name, vb, vs in variant_rss if with_goals else []:
            lines.append(f"Peak RSS of minsec {name}: {vb} KiB on {mb} MiB, {vs} KiB on 1 KiB "
                         f"(difference {vb - vs} KiB).")
        lines.append(f"ripgrep, grep and python3 print the same bytes as minsec: {'yes' if agree else 'NO'}.")
        shown = {k: v for k, v in agree_others.items()
                 if with_goals or k.startswith("hs") or k == "wine"}
        if shown:
            lines.append("On both corpora, the same bytes as minsec (the Windows build's without its CRs): "
                         + ", ".join(f"{k}: {'yes' if v else 'NO'}" for k, v in shown.items()) + ".")
        return lines

    report = io.StringIO()
    with contextlib.redirect_stdout(report):
        print("\n".join(table(with_goals=True)))
        print()
        print("\n".join(kernel_table(names, speeds, base)))

    print(report.getvalue(), end="")
    print(load)  # the last word too: whether these figures came from a quiet machine
    folder = new_run_folder() if a.docs else None
    plot = a.plot or os.path.join(folder or work, "scaling.png")
    timings = os.path.join(folder or work, "timings.json")
    with open(timings, "w") as t:
        json.dump({"uname -r": uname_r(), "output file system": out_fs, "cpu": cpu_model(),
                   "timings": RAW}, t, indent=1)
        t.write("\n")
    print(f"Every timing of the run: {timings}")
    bad = [k for k, v in agree_others.items() if not v] + ([] if agree else ["ripgrep, grep, python3"])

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
            f.write("\n".join([f"# {name}", "", "The tables and the plot of this run: [tables.md](tables.md); "
                               "every timing behind them: [timings.json](timings.json).",
                               "", "## The machine", "", f"- {load}"] + machine_lines +
                              [f"- The output's file system: {out_fs}", ""]))
        with open(os.path.join(folder, "tables.md"), "w") as f:
            f.write("\n".join(["# The tables of compare.py", "",
                               "The goals are bench/goals.json's, for one thread.", ""] +
                               report.getvalue().splitlines() +
                               ["", "![wall time against input size](scaling.png)", ""]))
        update_readme(table(with_goals=False), folder)
        print(f"Run record: {folder}; README.md's table updated")
    if bad:
        sys.exit(f"compare.py: not the same bytes as minsec: {', '.join(bad)}")


if __name__ == "__main__":
    main()
