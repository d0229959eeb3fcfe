"""bench_goals: the goals' verdicts of bench.py's report, per instruction
set, on a record made here with set times (no command runs): a kernel
build held to its own kernel's goals and serial sum, each goal taken to
what its "of" says; the goals that cannot be judged refused; and the goal
lines of a bench/compare.py record with goals per kernel read back."""
import os
import sys
import tempfile
import tomllib
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench  # noqa: E402
import compare_record  # noqa: E402

# Goals per instruction set, in goals.json's shape: the dense times' floor
# bound differs by kernel, the serial sums' do not.
GOALS = {"goals": [
    {"case": "logs", "what": "logs to the serial sum", "of": "serial sum", "floor_read": None,
     "by_cpu": [{"cpu_has": None, "at_most": 1.0}]},
    {"case": "dense_times", "what": "dense times to the floor + cat", "of": "floor", "floor_read": 1 << 20,
     "by_cpu": [{"cpu_has": "avx512", "at_most": 1.25}, {"cpu_has": "avx2", "at_most": 1.5},
                {"cpu_has": None, "at_most": 2.0}]},
    {"case": "dense_times serial", "what": "dense times to the serial sum", "of": "serial sum",
     "floor_read": None, "by_cpu": [{"cpu_has": None, "at_most": 1.0}]},
    {"case": "rss", "what": "peak RSS", "of": None, "floor_read": None,
     "by_cpu": [{"cpu_has": None, "at_most": 1024}]},
]}
KERNELS = ["scalar", "sse2", "avx2", "avx512"]
MIB = 1 << 20

# Median seconds on 1 MiB of each corpus. On the dense times minsec is 1.1
# of the floor + cat, 1.16 of the floor in reads of 1 MiB + cat, and the
# avx2 build 1.42 of the latter: within AVX2's 1.5, beyond AVX-512's 1.25.
# On the logs minsec is 1.5 of the floor, but within its serial sum. Each
# kernel's in-cache speed (GB/s) makes its scan take the seconds in SCAN.
TIMES = {
    "dense_times": {"floor": 0.001, "floor 1048576": 0.0009, "cat": 0.001, "write floor": 0.0005,
                    "minsec": 0.0022, "kernel avx2": 0.0027},
    "logs": {"floor": 0.001, "floor 1048576": 0.0009, "write floor": 0.0002, "minsec": 0.0015,
             "kernel avx2": 0.0018},
}
SCAN = {("avx512", "dense_times"): 0.001, ("avx2", "dense_times"): 0.002,
        ("avx512", "logs"): 0.0005, ("avx2", "logs"): 0.001}


def definitions():
    with open(bench.DEFINITIONS, "rb") as f:
        return tomllib.load(f)


def record():
    defs = definitions()
    avx2 = {"id": "kernel avx2", "words": "minsec on the avx2 kernel", "column": "kernel avx2",
            "exe": "/x", "folder": None, "source": "/src", "kernel": "avx2", "read_size": None,
            "beside": None, "bench": False}
    timings = [{"corpus": c, "mib": 1, "command": k, "run": k, "cwd": "", "seconds": [s], "bytes": None}
               for c, ts in TIMES.items() for k, s in ts.items()]
    speeds = {f"lines/{k}/{c}": {"median": MIB / s / 1e9, "best": MIB / s / 1e9} for (k, c), s in SCAN.items()}
    return {
        "format": 3,
        "machine": {"cpu": "a CPU", "uname -r": "6", "core": None, "output file system": "ext4",
                    "load": [[0, 0, 0], [0, 0, 0]]},
        "read_size": 512 << 10, "kernels": KERNELS, "goals": bench.goals_for(KERNELS, GOALS),
        "build_goals": bench.build_goals(KERNELS, [avx2], "/src", GOALS), "definitions": defs,
        "minsecs": [avx2], "timings": timings, "rss": [dict(avx2, big=2000, small=1000)],
        "kernel_speeds": {"names": list(speeds), "builds": [{"column": "this build", "speeds": speeds}]},
    }


class Verdicts(unittest.TestCase):
    def rows(self):
        report = bench.Report(record())
        lines = report.table(with_goals=True)
        return {case: (ratio, goal) for case, _, ratio, _, goal, _ in report.rows}, lines

    def test_each_row_has_its_goal(self):
        rows, _ = self.rows()
        cases = [
            # (row, its ratio, its verdict)
            ("minsec, 1 MiB of dense times", 1.1, "goal <= 1.25: reached"),
            # Its own kernel's bound, and the floor in the goal's reads.
            ("minsec on the avx2 kernel, 1 MiB of dense times", 1.35,
             "1.42 of the floor in reads of 1 MiB + cat; goal <= 1.5: reached"),
            # The logs' goal is on the serial sum, not on the floor.
            ("minsec, 1 MiB of logs", 1.5, ""),
            ("minsec on the avx2 kernel, 1 MiB of logs", 1.8, ""),
            ("minsec's serial sum, 1 MiB of logs", 1.5 / 1.7, "goal <= 1: reached"),
            # A kernel build's serial sum with its own kernel's speed.
            ("the serial sum of minsec on the avx2 kernel, 1 MiB of logs", 1.8 / 2.2, "goal <= 1: reached"),
            ("minsec's serial sum, 1 MiB of dense times", 2.2 / 2.5, "goal <= 1: reached"),
            ("the serial sum of minsec on the avx2 kernel, 1 MiB of dense times", 2.7 / 3.5,
             "goal <= 1: reached"),
        ]
        for case, ratio, goal in cases:
            with self.subTest(case):
                self.assertIn(case, rows)
                self.assertAlmostEqual(rows[case][0], ratio)
                self.assertEqual(rows[case][1], goal)

    def test_goal_lines(self):
        _, lines = self.rows()
        self.assertIn("- dense times to the floor + cat: at most 1.25 (floor in reads of 1 MiB)", lines)
        self.assertIn("- for the avx2 kernel: dense_times at most 1.5", lines)
        self.assertIn("Peak RSS of minsec on the avx2 kernel: 2000 KiB on 1 MiB, 1000 KiB on 1 KiB "
                      "(difference 1000 KiB; goal <= 1024: reached).", lines)

    def test_goals_that_cannot_be_judged(self):
        defs = definitions()
        good = bench.goals_for(KERNELS, GOALS)
        bench.check_goals(good, defs)
        cases = [
            ("no such corpus", {"case": "dense", "of": "floor", "floor_read": None}),
            ("no minsec_bench on it", {"case": "logs_by_size", "of": "serial sum", "floor_read": None}),
            ("a serial sum in other reads", {"case": "logs", "of": "serial sum", "floor_read": 1 << 20}),
            ("no such ratio", {"case": "logs", "of": "serial limit", "floor_read": None}),
            ("a ratio of rss", {"case": "rss", "of": "floor", "floor_read": None}),
        ]
        for why, g in cases:
            with self.subTest(why), self.assertRaises(SystemExit):
                bench.check_goals(good + [dict(g, what="", at_most=1)], defs)


class OldRecords(unittest.TestCase):
    def test_goals_per_kernel_of_compare_py(self):
        with tempfile.NamedTemporaryFile("w", suffix=".md") as f:
            f.write("Goals (bench/goals.json, for this CPU; a kernel build's rows take its own kernel's, "
                    "as on a CPU whose fastest kernel it is):\n\n"
                    "- minsec on the logs, ratio to its serial limit: at most 1\n"
                    "- minsec on the back-to-back times, ratio to the read floor plus cat of the output: "
                    "at most 1.25 (floor in reads of 1 MiB)\n"
                    "- minsec on the back-to-back times, ratio to its serial limit: at most 1\n"
                    "- for the sse2 kernel: dense at most 2, dense serial at most 1.1\n"
                    "- for the avx2 kernel: dense at most 1.5\n\n"
                    "| the serial limit of minsec on the avx2 kernel, 1024 MiB of logs | 0.2000 | 0.90 | "
                    "ratio: its time to it; the read floor 0.0900 s + the avx2 kernel at 12.34 GB/s 0.0870 s "
                    "+ the write floor 0.0200 s; goal <= 1: reached |\n")
            f.flush()
            facts = compare_record.parse_tables(f.name)
        bounds = lambda goals: [(g["case"], g["of"], g["at_most"], g["floor_read"]) for g in goals]
        cpu = [("logs", "serial sum", 1, None), ("dense_times", "floor", 1.25, 1 << 20),
               ("dense_times serial", "serial sum", 1, None)]
        self.assertEqual(bounds(facts["goals"]), cpu)
        self.assertEqual({k: bounds(g) for k, g in facts["build_goals"].items()}, {
            "sse2": [cpu[0], ("dense_times", "floor", 2, 1 << 20), ("dense_times serial", "serial sum", 1.1, None)],
            "avx2": [cpu[0], ("dense_times", "floor", 1.5, 1 << 20), cpu[2]]})
        # A kernel build's serial limit gives its kernel's speed too.
        self.assertEqual(facts["serial"], [("1024", "logs", "avx2", "12.34", "0.0870")])

    def test_goals_of_the_cpu_alone(self):
        with tempfile.NamedTemporaryFile("w", suffix=".md") as f:
            f.write("Goals (bench/goals.json, for this CPU):\n\n"
                    "- minsec on the logs, ratio to the read floor: at most 1.8 (floor in reads of 1 MiB)\n")
            f.flush()
            facts = compare_record.parse_tables(f.name)
        self.assertEqual([(g["case"], g["of"], g["at_most"]) for g in facts["goals"]], [("logs", "floor", 1.8)])
        self.assertNotIn("build_goals", facts)


if __name__ == "__main__":
    unittest.main()
