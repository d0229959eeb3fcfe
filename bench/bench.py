#!/usr/bin/env python3
"""Whole-process benchmarks of minsec beside the read floor and the tools
people use instead: bench/benchmarks.toml says what runs, this runs it.

    python3 bench/bench.py measure [--build DIR] [--minsec NAME=PATH]...
                                   [--kernel-builds] [--windows DIR]
                                   [--core N] [--rounds N] [--mib CORPUS=N]...
                                   [--quick] [--docs] [--work DIR]
    python3 bench/bench.py report RECORD [--docs] [--check]

measure runs every command of each corpus interleaved, round after round,
compares each command's output with minsec's once, takes the peak RSS and
the kernels' in-cache speeds (minsec_bench), and writes all of it, with
the machine's facts, the definitions and the goals in force, to a record's
timings.json; then it reports. report makes, from a record alone, the
tables, the goals' verdicts, the serial sum and the README's block; a
record of the older bench/compare.py is read by bench/compare_record.py.
--minsec NAME=PATH (repeatable) runs another minsec beside this build's;
--kernel-builds makes one per kernel this CPU runs, each held to its own
kernel's goals (bench/goals.json's are per instruction set) beside its own
serial sum. Without --docs nothing in the checkout changes.
CONTRIBUTING.md's Benchmarks part says the rest.
"""
import argparse
import difflib
import json
import os
import re
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import tomllib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
DEFINITIONS = os.path.join(HERE, "benchmarks.toml")
GOALS = os.path.join(HERE, "goals.json")
BEGIN, END = "<!-- begin bench.py -->", "<!-- end bench.py -->"


def kib(n):
    return f"{n >> 20} MiB" if n % (1 << 20) == 0 else f"{n >> 10} KiB"


def die(message):
    sys.exit(f"bench.py: {message}")


# ---------------------------------------------------------------- the machine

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


def lscpu():
    return subprocess.run(["lscpu"], capture_output=True, text=True).stdout if shutil.which("lscpu") else ""


def cpu_model():
    """The CPU this runs on, as the system names it: model name, family and
    model, the L2 cache of one core, and the widest vector extension."""
    info = cpuinfo()
    if "model name" not in info:
        for line in lscpu().splitlines():
            key, _, value = line.partition(":")
            info.setdefault({"Model name": "model name", "CPU family": "cpu family",
                             "Model": "model", "Flags": "flags"}.get(key.strip(), key.strip()),
                            value.strip())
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
    return f"{info.get('model name', 'unknown CPU')} ({', '.join(parts)})"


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


# ------------------------------------------------------------------ the builds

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
        die(f"{source}: read_size is {own} in tools/minsec.cpp but {header} in tools/io_sizes.hpp")
    return header or own


def bench_listing(build):
    """The benchmarks of a build's minsec_bench: PATH/KERNEL/CORPUS (an
    older build may have fewer paths and kernels)."""
    return subprocess.run([os.path.join(build, "minsec_bench"), "--benchmark_list_tests"],
                          capture_output=True, text=True, check=True).stdout.split()


def kernels_of(build):
    """The kernels this CPU runs in a build, in minsec_bench's order: from
    the reference to the one minsec runs."""
    return list(dict.fromkeys(n.split("/")[1] for n in bench_listing(build) if n.count("/") == 2))


def knows_kernel_option(source):
    try:
        with open(os.path.join(source or "", "CMakeLists.txt")) as f:
            return "MINSEC_BENCH_KERNEL" in f.read()
    except OSError:
        return False


def make_kernel_build(source, folder, kernel):
    # A folder that another source configured (a run from another checkout
    # in the same work folder) is made again: CMake refuses it.
    home = cache_value(folder, "CMAKE_HOME_DIRECTORY")
    if home is not None and os.path.realpath(home) != os.path.realpath(source):
        shutil.rmtree(folder)
    subprocess.run(["cmake", "-S", source, "-B", folder, "-G", "Ninja", "-DMINSEC_TESTS=OFF",
                    f"-DMINSEC_BENCH_KERNEL={kernel}", "-DCMAKE_BUILD_TYPE=Release"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", folder, "--target", "minsec"], check=True,
                   stdout=subprocess.DEVNULL)
    return os.path.join(folder, "minsec")


def other_minsec(name, path):
    """--minsec NAME=PATH: what the record keeps of another minsec."""
    path = os.path.abspath(path)
    folder = path if os.path.isdir(path) else None
    exe = os.path.join(path, "minsec") if folder else path
    if not name or not os.access(exe, os.X_OK):
        die(f"--minsec wants NAME=PATH, PATH a build folder or a minsec; no minsec for {name}={path}")
    source = cache_value(folder, "CMAKE_HOME_DIRECTORY") if folder else None
    has_bench = bool(folder) and os.access(os.path.join(folder, "minsec_bench"), os.X_OK)
    return {"id": name, "words": f"minsec {name}", "column": name, "exe": exe, "folder": folder,
            "source": source, "kernel": cache_value(folder, "MINSEC_BENCH_KERNEL") if folder else None,
            "read_size": read_size_of(source), "beside": None, "bench": has_bench}


def kernel_builds(this_source, kernels, others, work):
    """--kernel-builds: one build per kernel of this build's source, then of
    each other's source that has the option, each beside this source's on
    the same kernel."""
    made = []
    for k in kernels:
        exe = make_kernel_build(this_source, os.path.join(work, f"kernel-{k}"), k)
        made.append({"id": f"kernel {k}", "words": f"minsec on the {k} kernel", "column": f"kernel {k}",
                     "exe": exe, "folder": None, "source": this_source, "kernel": k,
                     "read_size": None, "beside": None, "bench": False})
    for o in others:
        if o["kernel"] or not o["source"] or o["source"] == this_source:
            continue
        if not knows_kernel_option(o["source"]):
            print(f"{o['id']}'s source ({o['source']}) has no MINSEC_BENCH_KERNEL: no kernel builds of it.")
            continue
        for k in kernels:
            exe = make_kernel_build(o["source"], os.path.join(work, f"{o['id']}-kernel-{k}"), k)
            made.append({"id": f"{o['id']} kernel {k}", "words": f"{o['words']} on the {k} kernel",
                         "column": f"{o['id']} kernel {k}", "exe": exe, "folder": None,
                         "source": o["source"], "kernel": k, "read_size": None,
                         "beside": f"kernel {k}", "bench": False})
    return made


def windows_build(arg):
    """The minsec.exe's folder of a windows build and the Wine that runs it,
    or None: the build folder given (default: build-windows beside this
    checkout, if it is there), the Wine its configure found, else wine64 or
    wine."""
    folder = os.path.abspath(arg or os.path.join(ROOT, "build-windows"))
    if not os.path.exists(os.path.join(folder, "minsec.exe")):
        if arg:
            die(f"--windows: no minsec.exe in {folder}")
        return None
    wine = cache_value(folder, "MINSEC_WINE")
    if not wine or not os.access(wine, os.X_OK):
        wine = shutil.which("wine64") or shutil.which("wine")
    if not wine:
        if arg:
            die("--windows: Wine is not installed")
        return None
    return folder, wine


# ------------------------------------------------------------------- the goals

def goals_for(kernels, doc=None):
    """bench/goals.json's goals (or doc's) that apply to the last of these
    kernels (a CPU that runs them all, or a kernel build of the last), as
    the record keeps them."""
    goals = []
    for g in (doc or json.load(open(GOALS)))["goals"]:
        for c in g["by_cpu"]:
            if c["cpu_has"] is None or c["cpu_has"] in kernels:
                goals.append({"case": g["case"], "what": g["what"], "of": g["of"],
                              "floor_read": g["floor_read"], "at_most": c["at_most"]})
                break
    return goals


def check_goals(goals, defs):
    """Stops the run where a goal names no corpus, or takes its ratio to
    what the corpus cannot give."""
    corpora = {c["name"]: c for c in defs["corpus"]}
    for g in goals:
        where = f"bench/goals.json: the case {g['case']!r}"
        corpus = corpora.get(goal_corpus(g))
        if g["case"] == "rss":
            if g["of"] is not None:
                die(f"{where} takes no ratio: its of is null")
        elif corpus is None:
            die(f"{where} is no corpus of bench/benchmarks.toml, nor rss")
        elif g["of"] == "serial sum":
            if "minsec_bench" not in corpus or g["floor_read"] is not None:
                die(f"{where}: a serial sum needs the corpus's minsec_bench, and is at minsec's read size")
        elif g["of"] != "floor":
            die(f"{where}: of is \"floor\" or \"serial sum\", not {g['of']!r}")


def goal_corpus(g):
    """The corpus a goal is on: its case's first word."""
    return g["case"].split(" ")[0]


def build_goals(kernels, others, source, doc=None):
    """Each minsec of this source on one kernel of this CPU (the kernel
    builds), held to that kernel's goals: {its id: goals}."""
    return {o["id"]: goals_for(kernels[:kernels.index(o["kernel"]) + 1], doc) for o in others
            if o["kernel"] in kernels and o["source"] == source}


def goal_note(value, goal):
    return f"goal <= {goal:g}: {'reached' if value <= goal else 'NOT reached'}"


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


# ----------------------------------------------------------------- measuring

def sizes_of(corpus, quick, mib_args):
    """The sizes in MiB a corpus runs at ([None] for one without a size)."""
    if corpus["name"] in mib_args:
        return [mib_args[corpus["name"]]]
    m = corpus.get("quick_mib", corpus.get("mib")) if quick else corpus.get("mib")
    return [None] if m is None else m if isinstance(m, list) else [m]


def make_corpus(work, build, corpus, mib):
    """A working directory whose tools/cfg/time.txt holds the corpus (none
    for a missing one), and its size in bytes."""
    kind = corpus["generator"]
    size = (mib << 20) if mib else corpus.get("bytes", 0)
    d = os.path.join(work, f"{corpus['name']}-{size}" if kind != "missing" else "missing")
    f = os.path.join(d, "tools", "cfg", "time.txt")
    os.makedirs(d if kind == "missing" else os.path.dirname(f), exist_ok=True)
    if kind == "text":
        with open(f, "wb") as out:
            out.write((corpus["text"].encode() * (size // len(corpus["text"]) + 1))[:size])
    elif kind != "missing" and (not os.path.exists(f) or os.path.getsize(f) != size):
        with open(f, "wb") as out:
            subprocess.run([os.path.join(build, "gen_logs"), kind, str(size)], stdout=out, check=True)
    return d, size


SHELL_SYNTAX = set("|&;<>()$`\\\"'*?[]#~=%{}")


def run_once(command, cwd, out):
    """One run of a command line, its output a new file; its wall time."""
    if os.path.lexists(out):
        os.unlink(out)
    shell = any(c in SHELL_SYNTAX for c in command)
    with open(out, "wb") as o:
        t0 = time.perf_counter()
        subprocess.run(command if shell else shlex.split(command), shell=shell, cwd=cwd, stdout=o,
                       check=True)
        return time.perf_counter() - t0


def same_bytes(out, reference, how):
    with open(out, "rb") as f:
        got = f.read()
    with open(reference, "rb") as f:
        want = f.read()
    return (got.replace(b"\r", b"") if how == "same without CR" else got) == want


def interleaved(runs, cwd, missing, out, reference):
    """Every command of a corpus round-robin: each runs in the first
    warmup + rounds rounds, timed after its warm-up; its bytes are checked
    after its first run. Fills each run's "seconds" and "bytes"."""
    for r in runs:
        r["seconds"], r["bytes"] = [], None
    for i in range(max(r["warmup"] + r["rounds"] for r in runs)):
        for r in runs:
            if i >= r["warmup"] + r["rounds"]:
                continue
            t = run_once(r["run"], missing if r["cwd"] == "missing" else cwd, out)
            if i >= r["warmup"]:
                r["seconds"].append(t)
            if i == 0 and r["how"] != "none":
                r["bytes"] = same_bytes(out, reference, r["how"])


def peak_rss_kib(cwd, build, exe):
    """Peak resident set of one run, from the kernel's own account."""
    out = subprocess.run([os.path.join(build, "peak_rss"), exe], cwd=cwd, check=True,
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    return int(out.stderr.split()[0])  # "528 KiB"


def kernel_speeds(builds, rounds, min_time):
    """Every sample of minsec_bench's GB/s, per benchmark (path, kernel and
    corpus), for each build: each benchmark alone, the builds in turn,
    round after round, so that a change in load falls on all builds alike;
    a build without a benchmark is skipped for it."""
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
    return names, speeds


def machine_lines(build, others, argv):
    """What a run record says of the machine and the code it ran."""
    lines = [f"- The CPU line: `{cpu_model()}`",
             f"- The kernel (`uname -r`): {os.uname().release}",
             f"- The command: `python3 bench/bench.py {' '.join(argv)}`"]
    for label, b in [("this build", build)] + [(o["id"], o["folder"]) for o in others if o["folder"]]:
        compiler = "unknown"
        exe = cache_value(b, "CMAKE_CXX_COMPILER")
        if exe:
            out = subprocess.run([exe, "--version"], capture_output=True, text=True).stdout.splitlines()
            compiler = out[0] if out else compiler
        lines.append(f"- The compiler of {label} ({b}): {compiler}")
    git = lambda *args: subprocess.run(["git", "-C", ROOT] + list(args), capture_output=True,
                                       text=True).stdout.strip()
    commit = git("log", "-1", "--format=%h %cs %s") or "unknown"
    dirty = git("status", "--porcelain", "--untracked-files=no")
    lines.append(f"- The commit of this checkout: {commit}" + (", with uncommitted changes" if dirty else ""))
    if lscpu():
        # The machine as the figures need it; the kernel's list of CPU
        # vulnerabilities and their mitigations says nothing of speed here.
        facts = [l for l in lscpu().rstrip("\n").splitlines() if not l.startswith("Vulnerability")]
        lines += ["", "`lscpu`:", "", "```"] + facts + ["```"]
    return lines


def needs_missing(needs, values):
    """The first program a command needs that is not there, or None."""
    for n in needs:
        try:
            path = n.format_map(values)
        except KeyError:
            return f"{n}: no windows build with Wine (cmake --workflow --preset windows makes one)"
        if not (os.access(path, os.X_OK) if "/" in path else shutil.which(path)):
            return path
    return None


def start_wine(win, work, values):
    """A Wine prefix of the run's own, made before the timings, and Wine's
    server kept running through them (a fixed cost, like its start-up);
    the command that stops it."""
    folder, wine = win
    env = f"WINEPREFIX={os.path.join(work, 'wineprefix')} WINEDEBUG=-all "
    server = cache_value(folder, "MINSEC_WINESERVER") or shutil.which("wineserver") or "wineserver"
    values.update(windows=folder, wine=f"{env}{wine}")
    # Persistent (-p) from the start; it says so where one runs already.
    subprocess.run(f"{env}{server} -p", shell=True, stderr=subprocess.DEVNULL)
    subprocess.run(f"{env}{wine} cmd /c exit", shell=True, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return f"{env}{server} -k"


def corpus_runs(corpus, mib, commands, others, floors, values, a):
    """The runs of one corpus, in the definitions' order: the other minsecs
    after this build's, on a main corpus, and the read floor at each other
    read size after the floor."""
    def pick(c, key, default):
        """A command's own rounds or warm-ups, else its corpus's."""
        for k in (["quick_" + key] if a.quick else []) + [key]:
            for d in (c, corpus):
                if k in d:
                    return d[k]
        return default

    runs = []
    for c in commands:
        largest = c.get("quick_max_mib" if a.quick else "max_mib", c.get("max_mib"))
        if corpus["name"] not in c["corpora"] or (mib and largest and mib > largest):
            continue
        runs.append({"command": c["name"], "run": c["run"].format_map(values), "cwd": c.get("cwd", ""),
                     "how": c.get("bytes", "same"), "rounds": pick(c, "rounds", a.rounds),
                     "warmup": pick(c, "warmup", 1)})
        if c["name"] == "minsec" and corpus.get("main"):
            runs += [dict(runs[-1], command=o["id"], run=o["exe"], how="same") for o in others]
        if "other_read_sizes" in c:
            runs += [dict(runs[-1], command=f"{c['name']} {s}",
                          run=c["run"].format_map(dict(values, read_size=s))) for s in floors]
    return runs


def measure(a):
    defs = tomllib.load(open(a.definitions, "rb"))
    if a.quick and a.docs:
        die("a --quick run's figures mean nothing: it records nothing (no --docs)")
    a.rounds = a.rounds or (1 if a.quick else 11)
    load_start = os.getloadavg()
    print(f"Load average at the start (1, 5, 15 minutes): {', '.join(f'{x:.2f}' for x in load_start)}"
          + ("; the machine is not quiet (1-minute load above 1)" if load_start[0] > 1 else ""),
          flush=True)
    build = os.path.abspath(a.build)
    source = cache_value(build, "CMAKE_HOME_DIRECTORY") or ROOT
    read_size = read_size_of(source)
    if not read_size:
        die(f"no read_size in the tools/io_sizes.hpp of {build}'s source")
    if a.core is not None:
        os.sched_setaffinity(0, {a.core})  # every command inherits it
    work = os.path.abspath(a.work or os.path.join(os.environ.get("TMPDIR", "/tmp"), "minsec-bench"))
    os.makedirs(work, exist_ok=True)
    out = os.path.join(work, "out")
    kernels = kernels_of(build)
    goals = goals_for(kernels)
    check_goals(goals, defs)  # a kernel build's differ only in their bounds
    others = [other_minsec(*item.partition("=")[::2]) for item in a.minsec]
    if a.kernel_builds:
        others += kernel_builds(source, kernels, others, work)
    held = build_goals(kernels, others, source)
    sizes = {name: int(n) for name, _, n in (item.partition("=") for item in a.mib)}
    values = {"build": build, "bench": HERE, "minsec": os.path.join(build, "minsec"),
              "read_size": read_size}
    win = windows_build(a.windows)
    stop_wine = start_wine(win, work, values) if win else None
    commands = []
    for c in defs["command"]:
        missing = needs_missing(c.get("needs", []), values)
        if missing:
            print(f"Left out: {c['name']} (no {missing}).")
        else:
            commands.append(c)
    # The read floor at each other read size that a goal or another build names.
    floors = [s for s in dict.fromkeys([g["floor_read"] for gs in [goals] + list(held.values()) for g in gs
                                        if g["of"] == "floor"] + [o["read_size"] for o in others])
              if s and s != read_size]

    missing_dir = make_corpus(work, build, {"name": "missing", "generator": "missing"}, None)[0]
    timings, where = [], {}
    for corpus in defs["corpus"]:
        for mib in sizes_of(corpus, a.quick, sizes):
            cwd, size = make_corpus(work, build, corpus, mib)
            where[corpus["name"]] = cwd
            reference = os.path.join(work, f"{corpus['name']}-{size}.out")
            with open(reference, "wb") as f:
                subprocess.run([values["minsec"]], cwd=cwd, stdout=f, check=True)
            runs = corpus_runs(corpus, mib, commands, others, floors,
                               dict(values, reference=reference,
                                    reference_bytes=os.path.getsize(reference)), a)
            if not runs:
                continue
            print(f"{corpus['name']}{f', {mib} MiB' if mib else ''}: "
                  f"{', '.join(r['command'] for r in runs)}", flush=True)
            interleaved(runs, cwd, missing_dir, out, reference)
            unchecked = [r["command"] for r in runs if r["how"] != "none" and r["bytes"] is None]
            if unchecked:
                die(f"{corpus['name']}: the bytes of {', '.join(unchecked)} were never compared")
            timings += [{"corpus": corpus["name"], "mib": mib, "command": r["command"], "run": r["run"],
                         "cwd": missing_dir if r["cwd"] == "missing" else cwd,
                         "seconds": r["seconds"], "bytes": r["bytes"]} for r in runs]
    if stop_wine:
        subprocess.run(stop_wine, shell=True)

    # Memory: each minsec on the first corpus and on the second.
    big, small = (where[n] for n in defs["memory"]["corpora"])
    rss = [{"id": m["id"], "words": m["words"], "big": peak_rss_kib(big, build, m["exe"]),
            "small": peak_rss_kib(small, build, m["exe"])}
           for m in [{"id": "minsec", "words": "minsec", "exe": values["minsec"]}] + others]

    # The core alone, per kernel, corpus and path, from minsec_bench.
    benched = [("this build", build)] + [(o["column"], o["folder"]) for o in others if o["bench"]]
    names, speeds = kernel_speeds([b for _, b in benched], 1 if a.quick else max(3, a.rounds // 2),
                                  "0.01" if a.quick else "0.1")
    record = {
        "format": 3,
        "machine": {"cpu": cpu_model(), "uname -r": os.uname().release, "core": a.core,
                    "output file system": file_system_of(work), "load": [load_start, os.getloadavg()],
                    "facts": machine_lines(build, others, sys.argv[1:])},
        "read_size": read_size, "kernels": kernels, "goals": goals, "build_goals": held,
        "definitions": defs,
        "minsecs": others, "timings": timings, "rss": rss,
        "kernel_speeds": {"names": names, "builds": [{"column": c, "speeds": s}
                                                      for (c, _), s in zip(benched, speeds)]},
    }
    folder = new_run_folder() if a.docs else os.path.join(work, "record")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "timings.json"), "w") as t:
        json.dump(record, t, indent=1)
        t.write("\n")
    report = Report(record)
    print("\n".join(report.tables()))
    print(report.load)  # the last word too: whether these figures came from a quiet machine
    write_record(report, folder, readme=a.docs)
    print(f"Every timing of the run: {os.path.join(folder, 'timings.json')}")
    bad = report.differing()
    if bad:
        die(f"not the same bytes as minsec: {', '.join(bad)}")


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


# ----------------------------------------------------------------- reporting

def read_record(folder):
    """A record, in this runner's shape whichever wrote it."""
    rec = json.load(open(os.path.join(folder, "timings.json")))
    if "format" in rec:
        return rec
    import compare_record  # the older runner's records, beside this file
    return compare_record.read(folder, tomllib.load(open(DEFINITIONS, "rb")))


class Report:
    """The tables of one record, made from it alone."""

    def __init__(self, rec):
        self.rec = rec
        d = rec["definitions"]
        self.corpora = d["corpus"]
        self.commands = {c["name"]: c for c in d["command"]}
        self.read_size = rec["read_size"]
        self.kernels = rec["kernels"]
        self.T = {}
        for t in rec["timings"]:
            self.T[(t["corpus"], t["mib"], t["command"])] = t
        self.load = load_note(*rec["machine"]["load"])
        self.rows = []  # (case, time, ratio, note, goal, readme)

    def med(self, corpus, mib, command):
        t = self.T.get((corpus, mib, command))
        return statistics.median(t["seconds"]) if t and t["seconds"] else None

    def sizes(self, corpus):
        return sorted({mib for c, mib, _ in self.T if c == corpus["name"]}, key=lambda m: m or 0)

    def what(self, corpus, mib):
        return corpus["what"].format(mib=mib)

    def row(self, case, t, r, note, goal="", readme=False):
        self.rows.append((case, t, r, note, goal, readme))

    def goals_of(self, minsec):
        """The goals a minsec is held to: this CPU's for this build's, its
        kernel's for a kernel build (a record of another runner may keep
        none for it), else none."""
        if minsec == "minsec":
            return self.rec["goals"]
        return self.rec.get("build_goals", {}).get(minsec, [])

    def goal(self, corpus, of, minsec="minsec"):
        """The goal of a minsec on a corpus (or rss) whose ratio is taken to
        of, or None. A goal of a record made before goals said what their
        ratio is taken to is on the floor."""
        return next((g for g in self.goals_of(minsec) if goal_corpus(g) == corpus
                     and g.get("of", None if g["case"] == "rss" else "floor") == of), None)

    def floor_goal(self, g, t, ref, s, ratio_to):
        """A time's ratio to the floor a goal names, in its reads (where that
        floor ran), with the corpus's other terms: (ratio, its words, whether
        that floor is another than the table's)."""
        r = g["floor_read"] or self.read_size
        other = r != self.read_size and s.get(f"floor {r}") is not None
        if other:
            ref = ref - s["floor"] + s[f"floor {r}"]
        return t / ref, f"{t / ref:.2f} of the floor in reads of {kib(r)}" + "".join(
            f" + {x}" for x in ratio_to[1:]), other

    def corpus_rows(self, corpus, mib):
        """The rows of one corpus: each command's in the definitions' order,
        the other minsecs after this build's, the other floors after the
        floor."""
        name, what = corpus["name"], self.what(corpus, mib)
        s = {c: self.med(name, mib, c) for _, m, c in self.T if _ == name and m == mib}
        ms = {k: v * 1000 for k, v in s.items()}
        for c in self.commands.values():
            t = s.get(c["name"])
            if t is None or name not in c.get("rows", c["corpora"]):
                continue
            ratio_to = c.get("ratio_to", corpus.get("ratio_to", []))
            ref = sum(s[x] for x in ratio_to)
            over = {k: t / v for k, v in s.items() if v}
            note = c.get("note_on", {}).get(name, c.get("note", "")).format_map(
                {"s": s, "ms": ms, "over": over, "read": kib(self.read_size)})
            case = corpus.get("row", "{command}, {what}").format(command=c["words"], what=what)
            notes, goal = [note], ""
            g = self.goal(name, "floor") if c["name"] == "minsec" else None
            if g:
                ratio, words, other = self.floor_goal(g, t, ref, s, ratio_to)
                notes.append(words if other else "")
                goal = goal_note(ratio, g["at_most"])
            self.row(case, t, t / ref, "; ".join(n for n in notes if n), goal, c.get("readme", False))
            if "other_read_sizes" in c:
                for k in s:
                    if k.startswith(c["name"] + " ") and k[len(c["name"]) + 1:].isdigit():
                        size = int(k[len(c["name"]) + 1:])
                        self.row(corpus.get("row", "{command}, {what}").format(
                            command=c["other_read_sizes"].format(size=kib(size)), what=what),
                            s[k], s[k] / t, "")
            if c["name"] == "minsec" and corpus.get("main"):
                for o in self.rec["minsecs"]:
                    to = s.get(o["id"])
                    if to is None:
                        continue
                    beside = s.get(o["beside"]) if o["beside"] else None
                    note = [f"{to / beside:.2f}x the time of this build on it" if beside
                            else f"{to / t:.2f}x the time of this build"]
                    size = o.get("read_size")
                    if size:
                        note.insert(0, f"reads of {kib(size)}")
                    if size and size != self.read_size and s.get(f"floor {size}"):
                        fl = ref - s["floor"] + s[f"floor {size}"]
                        note.append(f"{to / fl:.2f} of the floor at its read size")
                    # A kernel build's goal on this floor, its ratio said
                    # whichever floor it is.
                    g, goal = self.goal(name, "floor", o["id"]), ""
                    if g:
                        ratio, words, _ = self.floor_goal(g, to, ref, s, ratio_to)
                        goal = f"{words}; {goal_note(ratio, g['at_most'])}"
                    self.row(f"{o['words']}, {what}", to, to / ref, "; ".join(note), goal)

    def per_byte_rows(self):
        """A build's time per byte beside another's, each one's start-up on
        a missing file in the same rounds taken off."""
        for c in self.commands.values():
            p = c.get("per_byte")
            if not p:
                continue
            for corpus in self.corpora:
                for mib in self.sizes(corpus):
                    at = lambda k: self.med(corpus["name"], mib, k)
                    t, s_w, s_l, lin = at(c["name"]), at(p["start_up"]), at(p["beside_start_up"]), \
                        at(p["beside"])
                    if None in (t, s_w, s_l, lin) or not mib:
                        continue
                    what = self.what(corpus, mib)
                    self.row(p["start_up_row"].format(command=c["words"], what=what), s_w, s_w / s_l,
                             p["start_up_note"])
                    per, beside_per = (t - s_w) / mib, (lin - s_l) / mib
                    fine = per > 0 < beside_per
                    self.row(f"{c['words']}, {what}", t, per / beside_per if fine else 0,
                             p["note"].format(per=per * 1000, beside_per=beside_per * 1000) if fine
                             else p["no_note"])

    def speeds(self):
        """{column: {benchmark: (median, best)}} of minsec_bench."""
        out = {}
        for b in self.rec["kernel_speeds"]["builds"]:
            out[b["column"]] = {n: (v["median"], v["best"]) if isinstance(v, dict)
                                else (statistics.median(v), max(v)) for n, v in b["speeds"].items() if v}
        return out

    def serial_rows(self):
        """The read floor, plus the kernel minsec runs at its in-cache speed
        (minsec_bench's best lines/ figure, the scan with the lines formed),
        plus the write of its output from memory (the write floor; cat of
        the output would count a read of it as well): what one thread
        doing these one after another would take. Then each kernel build's
        the same way, with its kernel's speed; each with its goal."""
        this = self.speeds().get("this build", {})
        d = self.rec["definitions"]
        held = [("minsec", self.kernels[-1], d["serial_sum"], "minsec's")] + [
            (o["id"], o["kernel"], d["build_serial_sum"].format(words=o["words"]), "its")
            for o in self.rec["minsecs"] if o["id"] in self.rec.get("build_goals", {})]
        for corpus in self.corpora:
            if "minsec_bench" not in corpus:
                continue
            for mib in self.sizes(corpus):
                at = lambda c: self.med(corpus["name"], mib, c)
                for minsec, k, title, whose in held:
                    speed = this.get(f"lines/{k}/{corpus['minsec_bench']}")
                    if not speed or None in (at("floor"), at("write floor"), at(minsec)):
                        continue
                    scan = (mib << 20) / (speed[1] * 1e9)
                    total = at("floor") + scan + at("write floor")
                    g = self.goal(corpus["name"], "serial sum", minsec)
                    self.row(f"{title}, {self.what(corpus, mib)}", total, at(minsec) / total,
                             f"ratio: {whose} time to it; the read floor {at('floor'):.4f} s + the {k} "
                             f"kernel at {speed[1]:.2f} GB/s {scan:.4f} s + the write floor "
                             f"{at('write floor'):.4f} s", goal_note(at(minsec) / total, g["at_most"])
                             if g else "", readme=minsec == "minsec")

    def make_rows(self):
        self.rows = []
        many = [c for c in self.corpora if c.get("plot")]
        for corpus in self.corpora:
            if corpus not in many:
                for mib in self.sizes(corpus):
                    self.corpus_rows(corpus, mib)
        self.per_byte_rows()
        for corpus in many:
            for mib in self.sizes(corpus):
                self.corpus_rows(corpus, mib)
        self.serial_rows()

    def checks(self):
        """Each command's bytes against minsec's: {name: same on every
        corpus}, the other minsecs first, and the data's commands that did
        not run on every main corpus."""
        main = {c["name"] for c in self.corpora if c.get("main")}
        same, on = {}, {}
        for t in self.rec["timings"]:
            if t["bytes"] is not None:
                same[t["command"]] = same.get(t["command"], True) and t["bytes"]
                on.setdefault(t["command"], set()).add(t["corpus"])
        ids = [o["id"] for o in self.rec["minsecs"]] + list(self.commands)
        every = {k: same[k] for k in ids if k in same and main <= on[k]}
        some = {k: same[k] for k in ids if k in same and not main <= on[k]}
        return every, some

    def differing(self):
        every, some = self.checks()
        return [k for k, v in {**every, **some}.items() if not v]

    def table(self, with_goals):
        """The CPU line, the load, the table and the notes; with_goals, the
        verdict on each goal and the rows of the other builds and the rest
        too (for the run record, not the README)."""
        m = self.rec["machine"]
        self.make_rows()
        lines = [f"CPU: {m['cpu']}" + (f"; every command pinned to CPU {m['core']}" if m["core"] is not None else ""),
                 "", f"Linux {m['uname -r']}; the output goes to a new file on {m['output file system']}.", "",
                 self.load, "", f"Kernels on this CPU: {', '.join(self.kernels)}; minsec runs {self.kernels[-1]}.", ""]
        if with_goals:
            lines += self.goal_lines()
        lines += ["| case | median wall time (s) | ratio | note |", "| --- | ---: | ---: | --- |"]
        for case, t, r, note, goal, readme in self.rows:
            if with_goals or readme:
                note = "; ".join(x for x in (note, goal if with_goals else "") if x)
                lines.append(f"| {case} | {t:.4f} | {r:.2f} | {note} |")
        big = next(c for c in self.corpora if c["name"] == self.rec["definitions"]["memory"]["corpora"][0])
        mib = self.sizes(big)[0] if self.sizes(big) else None
        lines.append("")
        for r in self.rec["rss"]:
            if r["id"] != "minsec" and not with_goals:
                continue
            g = self.goal("rss", None, r["id"])
            goal = f"; {goal_note(r['big'] - r['small'], g['at_most'])}" if with_goals and g else ""
            lines.append(f"Peak RSS{'' if r['id'] == 'minsec' else ' of ' + r['words']}: {r['big']} KiB on "
                         f"{mib} MiB, {r['small']} KiB on 1 KiB (difference {r['big'] - r['small']} KiB{goal}).")
        every, some = self.checks()
        if some:
            names = list(some)
            joined = ", ".join(names[:-1]) + " and " + names[-1] if len(names) > 1 else names[0]
            lines.append(f"{joined} print the same bytes as minsec: {'yes' if all(some.values()) else 'NO'}.")
        shown = {k: v for k, v in every.items() if with_goals or k in self.commands}
        if shown:
            mains = [c for c in self.corpora if c.get("main")]
            words = [self.commands[k]["bytes_words"] for k in shown
                     if k in self.commands and "bytes_words" in self.commands[k]]
            words = [self.rec["definitions"]["bytes_words"]] if "bytes_words" in self.rec["definitions"] \
                else words
            lines.append(f"On {'both' if len(mains) == 2 else 'all the'} corpora, the same bytes as minsec"
                         + (f" ({', '.join(words)})" if words else "") + ": "
                         + ", ".join(f"{k}: {'yes' if v else 'NO'}" for k, v in shown.items()) + ".")
        return lines

    def goal_lines(self):
        """The goals in force: this CPU's, then each kernel build's that
        differ from them (a record made before the kernel builds had goals
        of their own keeps its words)."""
        builds = self.rec.get("build_goals")
        lines = ["Goals (bench/goals.json, for this CPU" + ("" if builds is None else
                 "; a kernel build's rows take its own kernel's, as on a CPU whose fastest kernel it is")
                 + "):", ""]
        lines += [f"- {g['what']}: at most {g['at_most']:g}" + (f" (floor in reads of {kib(g['floor_read'])})"
                                                                 if g["floor_read"] else "")
                  for g in self.rec["goals"]]
        cpu = {g["case"]: g for g in self.rec["goals"]}
        for o in self.rec["minsecs"]:
            other = [g for g in (builds or {}).get(o["id"], []) if g != cpu.get(g["case"])]
            if other:
                lines.append(f"- for the {o['kernel']} kernel: " + ", ".join(
                    f"{g.get('label', g['case'])} at most {g['at_most']:g}" for g in other))
        return lines + [""]

    def kernel_table(self):
        """A row per kernel and corpus, the scan alone (scan/) beside the
        scan with the lines formed (lines/), median and best GB/s, each
        build's beside this one's; with one other build, the ratio of the
        medians; blank where a build has no such benchmark."""
        speeds = self.speeds()
        if not speeds:
            return []
        cols = list(speeds)
        rows, paths = {}, []
        for n in self.rec["kernel_speeds"]["names"]:
            path, _, rest = n.partition("/")
            kernel, _, corpus_name = rest.partition("/")
            rows.setdefault((kernel, corpus_name), None)
            if path not in paths:
                paths.append(path)
        cell = lambda c, n: f"{speeds[c][n][0]:.2f}, {speeds[c][n][1]:.2f}" if n in speeds[c] else ""
        heads = [f"{p} {c}" if len(cols) > 1 else p for p in paths for c in cols]
        pairs = [(p, c) for p in paths for c in cols[1:]]
        heads += [f"{p}: ratio of medians" + (f" to {c}" if len(cols) > 2 else "") for p, c in pairs]
        lines = ["| minsec_bench, GB/s: median, best | " + " | ".join(heads) + " |",
                 "| --- |" + " ---: |" * len(heads)]
        for kernel, corpus_name in rows:
            n = lambda p: f"{p}/{kernel}/{corpus_name}"
            cells = [cell(c, n(p)) for p in paths for c in cols]
            kept = self.rec["kernel_speeds"].get("ratios", {})
            cells += [kept[n(p)] if n(p) in kept else
                      f"{speeds[cols[0]][n(p)][0] / speeds[c][n(p)][0]:.2f}"
                      if n(p) in speeds[cols[0]] and n(p) in speeds[c] else "" for p, c in pairs]
            lines.append(f"| {kernel}, {corpus_name} | " + " | ".join(cells) + " |")
        return lines

    def tables(self):
        """The record's tables: the table with the goals, then the kernels'."""
        k = self.kernel_table()
        return self.table(with_goals=True) + ([""] + k if k else [])

    def tables_md(self):
        return "\n".join([f"# The tables of {self.rec['definitions']['title']}", "",
                          "The goals are bench/goals.json's, for one thread.", ""] + self.tables()
                         + ["", "![wall time against input size](scaling.png)", ""])

    def readme_block(self, folder):
        """The README's table (this build's rows alone), the plot and a link
        to the run."""
        rel = os.path.relpath(os.path.abspath(folder), ROOT)
        return self.table(with_goals=False) + [
            "", f"![wall time against input size]({rel}/scaling.png)", "",
            f"The machine, the commit and the kernels' speeds of this run: [{rel}/]({rel}/)."]

    def plot_rows(self):
        """Per size of the plotted corpus: minsec's time and each other
        command's on it ("?" where it did not run)."""
        out = []
        for corpus in self.corpora:
            if not corpus.get("plot"):
                continue
            ran = [c for c in self.commands if corpus["name"] in self.commands[c]["corpora"]]
            for mib in self.sizes(corpus):
                cells = [self.med(corpus["name"], mib, c) for c in ran]
                out.append([mib] + ["?" if t is None else t for t in cells])
        return out


def readme_parts():
    text = open(os.path.join(ROOT, "README.md")).read()
    a = text.index(BEGIN + "\n") + len(BEGIN) + 1
    return text, a, text.index(END, a)


def write_record(report, folder, readme):
    """The record's tables.md, README.md (where the record has the machine's
    facts) and plot; with readme, the README's block."""
    with open(os.path.join(folder, "tables.md"), "w") as f:
        f.write(report.tables_md())
    m = report.rec["machine"]
    if "facts" in m:
        with open(os.path.join(folder, "README.md"), "w") as f:
            f.write("\n".join([f"# {os.path.basename(folder)}", "",
                               "The tables and the plot of this run: [tables.md](tables.md); "
                               "every timing behind them: [timings.json](timings.json).",
                               "", "## The machine", "", f"- {report.load}"] + m["facts"] +
                              [f"- The output's file system: {m['output file system']}", ""]))
    rows = report.plot_rows()
    if rows and shutil.which("gnuplot"):
        with tempfile.NamedTemporaryFile("w", suffix=".tsv") as data:
            data.write("".join("\t".join(str(x) for x in r) + "\n" for r in rows))
            data.flush()
            plot = os.path.join(folder, "scaling.png")
            cpu = m["cpu"].replace("'", "")
            subprocess.run(["gnuplot", "-e", f"datafile='{data.name}'; outfile='{plot}'; cpu='{cpu}'",
                            os.path.join(HERE, "plot.gp")], check=True)
        print(f"Plot: {plot}")
    if readme:
        text, a, b = readme_parts()
        with open(os.path.join(ROOT, "README.md"), "w") as f:
            f.write(text[:a] + "".join(l + "\n" for l in report.readme_block(folder)) + text[b:])
        print(f"Run record: {folder}; README.md's table updated")


def report_main(a):
    report = Report(read_record(a.record))
    if a.check:
        # The record's tables, and the README's block where it links this record.
        want = open(os.path.join(a.record, "tables.md")).read()
        got = report.tables_md()
        diffs = list(difflib.unified_diff(want.splitlines(), got.splitlines(),
                                          f"{a.record}/tables.md", "bench.py report", lineterm=""))
        text, x, y = readme_parts()
        block = text[x:y]
        rel = os.path.relpath(os.path.abspath(a.record), ROOT)
        if f"({rel}/)" in block:
            diffs += difflib.unified_diff(block.splitlines(), report.readme_block(a.record),
                                          "README.md", "bench.py report", lineterm="")
        if diffs:
            print("\n".join(diffs))
            die(f"the report of {a.record} differs from what it holds")
        print(f"{a.record}: its report is its tables.md" + (", and the README's block"
                                                              if f"({rel}/)" in block else ""))
        return
    if a.docs:
        write_record(report, a.record, readme=True)
    else:
        print("\n".join(report.tables()))


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    sub = p.add_subparsers(dest="step", required=True)
    m = sub.add_parser("measure", help="run the benchmarks and record every timing, then report")
    m.add_argument("--build", default="build", help="a build made with -DMINSEC_BENCHMARKS=ON (default: build)")
    m.add_argument("--definitions", default=DEFINITIONS, help="the corpora and the commands "
                   "(default: bench/benchmarks.toml)")
    m.add_argument("--minsec", action="append", default=[], metavar="NAME=PATH",
                   help="another minsec, run beside this build's (a build folder or a binary); repeatable")
    m.add_argument("--kernel-builds", action="store_true",
                   help="make one build per kernel this CPU runs (-DMINSEC_BENCH_KERNEL=K), of this "
                   "build's source and each --minsec build's that has the option")
    m.add_argument("--windows", help="a windows preset build folder, its minsec.exe run under Wine "
                   "(default: build-windows beside this checkout, where it and Wine are there)")
    m.add_argument("--core", type=int, help="pin every command to this CPU")
    m.add_argument("--rounds", type=int, help="the timed rounds of a corpus that states none (default: 11; --quick: 1)")
    m.add_argument("--mib", action="append", default=[], metavar="CORPUS=N",
                   help="a corpus's size in MiB, for this run")
    m.add_argument("--work", help="the corpora and the record without --docs (default: $TMPDIR/minsec-bench)")
    m.add_argument("--quick", action="store_true",
                   help="a check of the runner and the builds: small corpora, one round, short kernel runs")
    m.add_argument("--docs", action="store_true",
                   help="record the run in bench/runs/DATE-CPU/ and write the README's table")
    r = sub.add_parser("report", help="the tables of a record, from its timings")
    r.add_argument("record", help="a run record's folder (its timings.json)")
    r.add_argument("--docs", action="store_true", help="write its tables.md and plot, and the README's block")
    r.add_argument("--check", action="store_true",
                   help="compare the report with the record's tables.md and, where it links the "
                   "record, the README's block")
    a = p.parse_args()
    measure(a) if a.step == "measure" else report_main(a)


if __name__ == "__main__":
    main()
