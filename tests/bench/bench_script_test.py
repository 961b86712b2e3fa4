#!/usr/bin/env python3
"""The benchmark scripts' own judgements, under whatever python3 runs them
(the suite's may lack matplotlib): the PCM comparison of the measuring side,
and the report's goals, tables and figures from the rows of a results file."""
import json
import struct
import sys
import tempfile
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent.parent
sys.path.insert(0, str(ROOT / "scripts"))
import bench_measure  # noqa: E402
import bench_tools  # noqa: E402
import bench_report  # noqa: E402


class PcmDifference(unittest.TestCase):
    def test_cases(self):
        cases = [
            ([0, 1, -32768, 32767], [0, 1, -32768, 32767], 1),
            ([0, 5, -3, 7], [0, 2, -3, 8], "max sample difference 3"),
            ([-32768, 0], [32767, 0], "max sample difference 65535"),
            ([1, 2], [1, 2, 3], "lengths 4 and 6"),
        ]
        with tempfile.TemporaryDirectory() as folder:
            a, b = Path(folder, "a.pcm"), Path(folder, "b.pcm")
            for first, second, expected in cases:
                with self.subTest(first=first, second=second):
                    a.write_bytes(struct.pack("<%dh" % len(first), *first))
                    b.write_bytes(struct.pack("<%dh" % len(second), *second))
                    self.assertEqual(bench_tools.pcm_difference(a, b), expected)
            a.write_bytes(b"\x01\x00\x02")
            b.write_bytes(b"\x01\x00\x03")
            self.assertEqual(bench_tools.pcm_difference(a, b), "lengths 3 and 3", "half a sample")


def results_with(section, rows):
    return {"sections": {section: rows}}


class Goals(unittest.TestCase):
    def test_a_goal_is_judged_from_its_rows(self):
        ratio = bench_report.Goal("Ratio", "s", "ratio", 1.03)
        under = bench_report.Goal("Peak", "s", "peak", 64, under=True)
        growth = bench_report.Goal("Growth", "s", bench_report.spread("peak", lambda r: r["kind"]), 2, under=True)
        speedup = bench_report.Goal("Speed-up", "s", "speedup", 3.5, at_least=True)
        differ = bench_report.Goal("Differ", "s", bench_report.failures("same"), 0)
        cases = [
            (ratio, [{"file": "a", "ratio": 0.9}, {"file": "b", "ratio": 1.03}], "worst 1.030 (b), goal at most 1.03: met."),
            (ratio, [{"file": "a", "ratio": 1.031}, {"file": "b", "ratio": 0.9}], "worst 1.031 (a), goal at most 1.03: not met."),
            # A case that gave no figure counts for nothing, either way.
            (ratio, [{"file": "a", "unavailable": "exit_1"}, {"file": "b", "ratio": 1.0}], "worst 1.000 (b)"),
            (ratio, [{"file": "a", "unavailable": "exit_1"}], "goal at most 1.03: not measured."),
            (ratio, [], "not measured."),
            (under, [{"file": "a", "peak": 64}], "goal under 64: not met."),
            (under, [{"file": "a", "peak": 63.9}], "goal under 64: met."),
            (growth, [{"kind": "d", "peak": 10}, {"kind": "d", "peak": 12.5}, {"kind": "e", "peak": 11}],
             "worst 2.500 (d), goal under 2: not met."),
            (growth, [{"kind": "d", "peak": 10}, {"kind": "e", "peak": 30}], "not measured."),  # one length each
            # The worst of a goal kept from below is the least.
            (speedup, [{"file": "a", "speedup": 6.1}, {"file": "b", "speedup": 3.5}],
             "worst 3.500 (b), goal at least 3.5: met."),
            (speedup, [{"file": "a", "speedup": 3.49}, {"file": "b", "speedup": 7.0}],
             "worst 3.490 (a), goal at least 3.5: not met."),
            (differ, [{"same": 1}, {"same": 0}, {"same": 0}], "worst 2 (of 3), goal at most 0: not met."),
            (differ, [{"same": 1}, {"same": 1}], "worst 0 (of 2), goal at most 0: met."),
        ]
        for goal, rows, expected in cases:
            with self.subTest(goal=goal.text, rows=rows):
                line = goal.line(results_with("s", rows))
                self.assertTrue(line.startswith(f"- {goal.text}: "), line)
                self.assertIn(expected, line)


class SegmentsMemory(unittest.TestCase):
    # A save in segments is judged by what it holds beyond the highest
    # one-instance save of the same rows, against its own bound.
    def test_a_save_in_segments_is_judged_against_its_bound(self):
        goal = bench_report.Goal("Beyond", "m", bench_report.beyond_one_instance("peak"), 1.0)
        one = [{"kind": "mem-encode", "minutes": 1, "coding": "one instance", "peak": 30},
               {"kind": "mem-encode", "minutes": 1.5, "coding": "one instance", "peak": 32}]
        decode = {"kind": "mem-decode", "minutes": 60, "peak": 10}
        cases = [
            (one + [decode, {"kind": "mem-encode", "minutes": 60, "coding": "segments", "peak": 102,
                             "segments_bound": 80}], "worst 0.875 (encode 60 min segments), goal at most 1: met."),
            (one + [{"kind": "mem-encode", "minutes": 10, "coding": "segments", "peak": 120, "segments_bound": 80}],
             "worst 1.100 (encode 10 min segments), goal at most 1: not met."),
            # Nothing to stand on without a one-instance save.
            ([decode, {"kind": "mem-encode", "minutes": 10, "coding": "segments", "peak": 60, "segments_bound": 80}],
             "not measured."),
        ]
        for rows, expected in cases:
            with self.subTest(rows=rows):
                self.assertIn(expected, goal.line(results_with("m", rows)))

    def test_growth_is_measured_within_each_kind_of_coding(self):
        rows = [{"kind": "mem-encode", "minutes": 1, "coding": "one instance", "peak": 20},
                {"kind": "mem-encode", "minutes": 10, "coding": "segments", "peak": 90},
                {"kind": "mem-encode", "minutes": 180, "coding": "segments", "peak": 91}]
        figures = bench_report.spread("peak", bench_report.memory_group)(rows)
        self.assertEqual(figures, [(1, "encode segments")])


class Tables(unittest.TestCase):
    def test_a_row_without_figures_keeps_its_names_and_says_why(self):
        columns = [bench_report.col("input", "file", names=True), bench_report.col("ratio", "ratio"),
                   bench_report.col("same", "same", bench_report.yes_no)]
        lines = bench_report.table(columns, [{"file": "a", "ratio": 1.0, "same": 1},
                                             {"file": "b", "unavailable": "exit_3"}])
        self.assertEqual(lines, ["| input | ratio | same |", "|---|---|---|", "| a | 1.000 | yes |",
                                 "| b | unavailable: exit_3 |  |"])


class Sections(unittest.TestCase):
    def test_a_section_without_rows_says_so_unless_it_is_optional(self):
        results = {"settings": {}, "sections": {}}
        required = bench_report.Section("Long saves", "parallel_save", [])
        optional = bench_report.Section("Dialog", "dialog", [], optional=True)
        self.assertEqual(required.lines(results), ["## Long saves", "", "Not measured in this run.", ""])
        self.assertEqual(optional.lines(results), [])


class ResultRows(unittest.TestCase):
    def test_result_lines_become_rows(self):
        text = ("parallel-save mode=cbr128 minutes=60 processors=1 filter_s=16.5 same_as_one=1\n"
                "parallel-save unavailable mode=cbr128 processors=8 why=fewer_processors\n"
                "seams unavailable signal=music\n"
                "key=value without a kind\n")
        self.assertEqual(bench_tools.result_rows(text), [
            {"kind": "parallel-save", "mode": "cbr128", "minutes": 60, "processors": 1, "filter_s": 16.5,
             "same_as_one": 1},
            {"kind": "parallel-save", "unavailable": "fewer_processors", "mode": "cbr128", "processors": 8},
            {"kind": "seams", "unavailable": "no_reason_given", "signal": "music"},
        ])


class Completeness(unittest.TestCase):
    def test_a_run_lacks_what_a_required_section_did_not_measure(self):
        measured = {name: [{"kind": name, "ratio": 1.0}] for name, _, _ in bench_measure.MEASUREMENTS}
        self.assertEqual(bench_measure.unmeasured(measured), [])
        cases = [
            ("filter", [], ["filter: no rows"]),
            ("open", [{"kind": "open", "file": "a.mp3", "unavailable": "exit_1"}], ["open open a.mp3: exit_1"]),
            ("dialog", [{"kind": "dialog", "unavailable": "no_display"}], []),  # needs a display
            ("native", [], []),  # needs a native build
            ("seams", [], ["seams: no rows"]),
            # More processors than the machine has: a row beyond it, not a missing figure.
            ("parallel_save", [{"kind": "parallel-save", "processors": 8, "unavailable": "fewer_processors"},
                               {"kind": "parallel-save", "processors": 4, "unavailable": "exit_1"}],
             ["parallel_save parallel-save : exit_1"]),
        ]
        for section, rows, expected in cases:
            with self.subTest(section=section):
                self.assertEqual(bench_measure.unmeasured(dict(measured, **{section: rows})), expected)


class CommittedReport(unittest.TestCase):
    # The figures of docs/benchmarks.md are what its results file renders to.
    def test_the_report_is_its_results_file_rendered(self):
        report = (ROOT / "docs" / "benchmarks.md").read_text()
        results = json.loads((ROOT / "docs" / "benchmarks.json").read_text())
        self.assertEqual(bench_report.render(results, report, "benchmarks.png"), report,
                         "docs/benchmarks.md differs from docs/benchmarks.json rendered: "
                         "run scripts/bench_report.py")


if __name__ == "__main__":
    unittest.main(verbosity=2)
