#!/usr/bin/env python3
"""scripts/bench.py's own judgement of its figures, under whatever python3
runs it (the suite's may lack numpy and matplotlib)."""
import importlib.util
import struct
import tempfile
import unittest
from pathlib import Path

SCRIPT = Path(__file__).resolve().parent.parent.parent / "scripts" / "bench.py"
found = importlib.util.spec_from_file_location("bench", SCRIPT)
bench = importlib.util.module_from_spec(found)
found.loader.exec_module(bench)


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
                    self.assertEqual(bench.pcm_difference(a, b), expected)
            a.write_bytes(b"\x01\x00\x02")
            b.write_bytes(b"\x01\x00\x03")
            self.assertEqual(bench.pcm_difference(a, b), "lengths 3 and 3", "half a sample")


if __name__ == "__main__":
    unittest.main(verbosity=2)
