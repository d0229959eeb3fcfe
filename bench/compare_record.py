"""The run records of bench/compare.py, which bench.py replaced, read into
bench.py's shape so that its report step makes their tables again. Such a
record's timings.json holds every round's time of every command, keyed
"CORPUS: COMMAND", with the CPU line, `uname -r` and the output's file
system; what it did not keep (the kernels' speeds, the peak RSS, the bytes
checks, the load, the pinned CPU, the kernels, the goals, and each kernel
build's goals where the script held it to its own kernel's) stands in its
tables.md, and is read from there."""
import json
import os
import re
import statistics


# bench/compare.py's names of goals.json's cases, and bench.py's.
CASES = {"logs": "logs", "dense": "dense_times", "dense serial": "dense_times serial", "rss": "rss"}


def parse_tables(path):
    """What a bench/compare.py record's tables.md says and its timings.json
    did not keep."""
    with open(path) as f:
        lines = f.read().splitlines()
    facts = {"core": None, "goals": [], "rss": [], "checks": {}, "kernel_table": None, "serial": [], "serial_totals": [],
             "read_sizes": {}}
    for i, line in enumerate(lines):
        # A build of --variants says its read size in its row's note.
        m = re.match(r"\| (minsec .*?), [0-9]+ MiB of logs \| [0-9.]+ \| [0-9.]+ \| reads of ([0-9]+) (KiB|MiB);", line)
        if m:
            facts["read_sizes"][m.group(1)] = int(m.group(2)) << (20 if m.group(3) == "MiB" else 10)
        if line.startswith("CPU: ") and "; every command pinned to CPU " in line:
            facts["core"] = int(line.rsplit(" ", 1)[1])
        m = re.match(r"Load average \(1, 5, 15 minutes\): ([0-9., ]+) at the start, ([0-9., ]+) at the end;", line)
        if m:
            facts["load"] = [[float(x) for x in g.split(", ")] for g in m.groups()]
        m = re.match(r"Kernels on this CPU: (.*); minsec runs", line)
        if m:
            facts["kernels"] = m.group(1).split(", ")
        if line.startswith("Goals (") and "; a kernel build's rows take its own kernel's" in line:
            facts["build_goals"] = {}
        m = re.match(r"- for the (\S+) kernel: (.*)$", line)
        if m:
            facts["build_goals"][m.group(1)] = {
                label: float(at_most) for label, at_most in re.findall(r"(.+?) at most ([0-9.]+)(?:, |$)",
                                                                        m.group(2))}
            continue
        m = re.match(r"- (.*): at most ([0-9.]+)(?: \(floor in reads of ([0-9]+) (KiB|MiB)\))?$", line)
        if m:
            what, at_most, n, unit = m.groups()
            # Its case then, and today's: the ratio to the serial limit on
            # the back-to-back times came with goals per instruction set.
            label = "rss" if "RSS" in what else "logs" if "logs" in what and "back-to-back" not in what \
                else "dense serial" if "serial limit" in what else "dense"
            facts["goals"].append({"case": CASES[label], "label": label, "what": what,
                                   "of": None if label == "rss" else "serial sum" if "serial limit" in what
                                   else "floor", "floor_read": int(n) << (20 if unit == "MiB" else 10) if n
                                   else None, "at_most": float(at_most)})
        m = re.match(r"Peak RSS(?: of (.*))?: ([0-9]+) KiB on [0-9]+ MiB, ([0-9]+) KiB on 1 KiB", line)
        if m:
            facts["rss"].append({"words": m.group(1) or "minsec", "big": int(m.group(2)),
                                 "small": int(m.group(3))})
        m = re.match(r"(.*) print the same bytes as minsec: (yes|NO)\.$", line)
        if m:
            for name in re.split(", | and ", m.group(1)):
                facts["checks"][name] = m.group(2) == "yes"
        m = re.match(r"On both corpora, the same bytes as minsec \(.*?\): (.*)\.$", line)
        if m:
            for item in m.group(1).split(", "):
                k, _, v = item.rpartition(": ")
                facts["checks"][k] = v == "yes"
        m = re.match(r"\| (?:minsec's serial limit|the serial limit of minsec on the \S+ kernel), ([0-9]+) MiB "
                     r"of (.*?) \|.* the (\S+) kernel at ([0-9.]+) GB/s ([0-9.]+) s ", line)
        if m:
            facts["serial"].append(m.groups())
        m = re.match(r"\| (?:minsec's serial limit|the serial limit of minsec on the (\S+) kernel), ([0-9]+) MiB "
                     r"of (.*?) \| ([0-9.]+) \| ([0-9.]+) \|.* the (\S+) kernel at ", line)
        if m:
            facts["serial_totals"].append(m.groups())
        if line.startswith("| minsec_bench, GB/s"):
            heads = [h.strip() for h in line.strip("|").split("|")][1:]
            rows = []
            for row in lines[i + 2:]:
                if not row.startswith("|"):
                    break
                cells = [c.strip() for c in row.strip("|").split("|")]
                rows.append((cells[0], cells[1:]))
            facts["kernel_table"] = (heads, rows)
    # A kernel build is held to its kernel's goals: this CPU's, but for the
    # bounds that its line names.
    if "build_goals" in facts:
        facts["build_goals"] = {k: [dict(g, at_most=bounds.get(g["label"], g["at_most"])) for g in facts["goals"]]
                                for k, bounds in facts["build_goals"].items()}
    return facts


def read(folder, defs):
    """A record of bench/compare.py in bench.py's shape: the timings from
    its timings.json, the rest from its tables.md; the definitions are
    today's (defs) with the words that script's tables used."""
    old = json.load(open(os.path.join(folder, "timings.json")))
    facts = parse_tables(os.path.join(folder, "tables.md"))
    defs["title"], defs["serial_sum"] = "compare.py", "minsec's serial limit"
    defs["build_serial_sum"] = "the serial limit of {words}"
    defs["bytes_words"] = "the Windows build's without its CRs"  # said with or without it
    for c in defs["corpus"]:
        if c["name"] == "dense_times":
            c["what"], c["minsec_bench"] = "{mib} MiB of back-to-back times", "back_to_back"
    known = {c["name"] for c in defs["command"]}
    corpus_of = {"logs": "logs", "back-to-back": "dense_times", "start-up": "missing"}
    timings, minsecs, read_size = [], [], None
    for label, t in old["timings"].items():
        tag, _, command = label.partition(": ")
        m = re.fullmatch(r"logs of ([0-9]+) MiB", tag)
        corpus = "logs_by_size" if m else corpus_of[tag]
        mib = int(m.group(1)) if m else (int(t["cwd"].rsplit("-", 1)[1]) >> 20
                                          if corpus != "missing" else None)
        timings.append({"corpus": corpus, "mib": mib, "command": command, "run": t["command"],
                        "cwd": t["cwd"], "seconds": t["seconds"],
                        "bytes": facts["checks"].get(command)})
        if (corpus, command) == ("logs", "floor"):
            read_size = int(t["command"].rsplit(" ", 1)[1])
        if corpus == "logs" and command not in known and not command.startswith("floor ") \
                and command not in (o["id"] for o in minsecs):
            base = command.startswith("base")
            k = command.rsplit(" ", 1)[1] if "kernel" in command else None
            words = ("minsec of --base" if base else "minsec") + (f" on the {k} kernel" if k else "") \
                if base or k else f"minsec {command.removeprefix('variant ')}"
            minsecs.append({"id": command, "words": words, "column": "--base" if command == "base"
                            else command, "exe": t["command"].split(" >")[0], "kernel": k,
                            "read_size": facts["read_sizes"].get(words),
                            "beside": f"kernel {k}" if base and k else None})
    rss = [dict(r, id=next((o["id"] for o in minsecs if o["words"] == r["words"]), "minsec"))
           for r in facts["rss"]]
    names, builds, ratios = [], [], {}
    if facts["kernel_table"]:
        heads, rows = facts["kernel_table"]
        for label, cells in rows:
            kernel, _, corpus = label.partition(", ")
            for h, cell in zip(heads, cells):
                if not cell:
                    continue
                if ": ratio of medians" in h:
                    # Taken from the unrounded medians, which that record did not keep.
                    ratios[f"{h.split(':')[0]}/{kernel}/{corpus}"] = cell
                    continue
                path, _, col = h.partition(" ")
                name = f"{path}/{kernel}/{corpus}"
                if name not in names:
                    names.append(name)
                b = next((b for b in builds if b["column"] == (col or "this build")), None)
                if not b:
                    b = {"column": col or "this build", "speeds": {}}
                    builds.append(b)
                median, best = (float(x) for x in cell.split(", "))
                b["speeds"][name] = {"median": median, "best": best}
    # The serial limit's kernel term was printed twice, as GB/s to 2 places
    # and as seconds to 4 (once more for a kernel build of the kernel
    # minsec runs): the speed taken is the middle of what all allow.
    bounds = {}
    for mib, what, kernel, speed, scan in facts["serial"]:
        size, speed, scan = int(mib) << 20, float(speed), float(scan)
        name = f"lines/{kernel}/{'back_to_back' if 'back-to-back' in what else 'logs'}"
        lo, hi = bounds.get(name, (0, float("inf")))
        bounds[name] = (max(lo, speed - 0.005, size / (scan + 5e-5) / 1e9),
                        min(hi, speed + 0.005, size / (scan - 5e-5) / 1e9))
    # The sum and the ratio were printed to 4 and 2 places: with the floors'
    # and minsec's times known in full, each bounds the kernel's term too.
    def med(corpus, mib, command):
        t = next((t for t in timings if (t["corpus"], t["mib"], t["command"]) == (corpus, mib, command)), None)
        return statistics.median(t["seconds"]) if t and t["seconds"] else None
    for build_kernel, mib, what, total, ratio, kernel in facts["serial_totals"]:
        corpus = "dense_times" if "back-to-back" in what else "logs"
        size, total, ratio = int(mib) << 20, float(total), float(ratio)
        rest = [med(corpus, int(mib), c) for c in ("floor", "write floor")]
        runs = med(corpus, int(mib), f"kernel {build_kernel}" if build_kernel else "minsec")
        if None in rest or runs is None:
            continue
        name = f"lines/{kernel}/{'back_to_back' if corpus == 'dense_times' else 'logs'}"
        lo, hi = bounds.get(name, (0, float("inf")))
        for low_total, high_total in ((total - 5e-5, total + 5e-5), (runs / (ratio + 0.005), runs / (ratio - 0.005))):
            lo = max(lo, size / (high_total - sum(rest)) / 1e9)
            hi = min(hi, size / (low_total - sum(rest)) / 1e9)
        bounds[name] = (lo, hi)
    this = next((b for b in builds if b["column"] == "this build"), {"speeds": {}})["speeds"]
    for name, (lo, hi) in bounds.items():
        if lo <= hi and name in this:
            this[name]["best"] = (lo + hi) / 2
    # Each kernel build of this build's source is held to its kernel's
    # goals (those of the kernel minsec runs have no line of their own).
    build_goals = None
    if "build_goals" in facts:
        build_goals = {o["id"]: facts["build_goals"].get(o["kernel"], facts["goals"]) for o in minsecs
                       if o["kernel"] and not o["id"].startswith("base")}
    return {
        "format": 1,
        "machine": {"cpu": old["cpu"], "uname -r": old["uname -r"], "core": facts["core"],
                    "output file system": old["output file system"], "load": facts["load"]},
        "read_size": read_size, "kernels": facts["kernels"], "goals": facts["goals"],
        **({} if build_goals is None else {"build_goals": build_goals}),
        "definitions": defs, "minsecs": minsecs, "timings": timings, "rss": rss,
        "kernel_speeds": {"names": names, "builds": builds, "ratios": ratios},
    }
