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
        ]
        for goal, rows, expected in cases:
            with self.subTest(goal=goal.text, rows=rows):
                line = goal.line(results_with("s", rows))
                self.assertTrue(line.startswith(f"- {goal.text}: "), line)
                self.assertIn(expected, line)


class Tables(unittest.TestCase):
    def test_a_row_without_figures_keeps_its_names_and_says_why(self):
        columns = [bench_report.col("input", "file", names=True), bench_report.col("ratio", "ratio"),
                   bench_report.col("same", "same", bench_report.yes_no)]
        lines = bench_report.table(columns, [{"file": "a", "ratio": 1.0, "same": 1},
                                             {"file": "b", "unavailable": "exit_3"}])
        self.assertEqual(lines, ["| input | ratio | same |", "|---|---|---|", "| a | 1.000 | yes |",
                                 "| b | unavailable: exit_3 |  |"])


class Completeness(unittest.TestCase):
    def test_a_run_lacks_what_a_required_section_did_not_measure(self):
        measured = {name: [{"kind": name, "ratio": 1.0}] for name, _, _ in bench_measure.MEASUREMENTS}
        self.assertEqual(bench_measure.unmeasured(measured), [])
        cases = [
            ("filter", [], ["filter: no rows"]),
            ("open", [{"kind": "open", "file": "a.mp3", "unavailable": "exit_1"}], ["open open a.mp3: exit_1"]),
            ("dialog", [{"kind": "dialog", "unavailable": "no_display"}], []),  # needs a display
            ("native", [], []),  # needs a native build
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
