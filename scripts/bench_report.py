#!/usr/bin/python3
"""The benchmark report: renders a results file of scripts/bench_measure.py
as the figures of docs/benchmarks.md and its plot, and judges every goal
from the rows of that file. It measures nothing.

    scripts/bench_report.py [RESULTS] [--report FILE] [--plot FILE | --no-plot]

RESULTS defaults to docs/benchmarks.json. The figures stand in the report
between two marks; the text around them is the report's own and stays.

A row is one measured case: a dict of figures, or one with "unavailable"
saying why it has none. A time named x_s is the best (least) of its runs,
x_median_s their median. Every figure the tables show is in the row; this
file only formats and judges."""

import argparse
import json
import os
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
RESULTS = ROOT / "docs" / "benchmarks.json"
REPORT = ROOT / "docs" / "benchmarks.md"
PLOT = ROOT / "docs" / "benchmarks.png"
BEGIN = "<!-- The figures below are made by scripts/bench_report.py from benchmarks.json. -->"
END = "<!-- End of the figures. -->"
MIB = 1 << 20


# ---- formatting ----

def fmt(v, digits=3):
    if isinstance(v, float):
        return f"{v:.{digits}f}"
    return str(v)


def ms(v):
    return fmt(v * 1000) if isinstance(v, (int, float)) else str(v)


def mib(v):
    return f"{v / MIB:.1f}" if isinstance(v, (int, float)) else str(v)


def hundredths(v):
    return fmt(float(v), 2)


def yes_no(v):
    return "yes" if v == 1 else "no" if v == 0 else str(v)


def available(row):
    return "unavailable" not in row


def rows_of(results, section, select=None):
    """The measured rows of a section that select takes."""
    return [r for r in results["sections"].get(section, []) if available(r) and (select is None or select(r))]


def work(row):
    """decode or encode, from a kind such as engine-decode or flthost-mem-encode."""
    return row["kind"].split("-")[-1]


def minutes(v):
    return f"{v:g}"


def duration(seconds):
    """10-second, 10-minute: a length as an adjective."""
    return f"{seconds // 60}-minute" if seconds % 60 == 0 else f"{seconds}-second"


# ---- goals ----

class Goal:
    """A limit that every measured row of a section must keep: at most,
    under, or (at_least) no less. figure names the row's figure, or is a
    function giving (value, label) pairs from the rows; a goal with no
    measured row is not measured."""

    def __init__(self, text, section, figure, limit, select=None, label=None, under=False, at_least=False,
                 shown=fmt, shown_limit=lambda v: f"{v:g}"):
        self.text, self.section, self.figure, self.limit = text, section, figure, limit
        self.select, self.under, self.at_least = select, under, at_least
        self.shown, self.shown_limit = shown, shown_limit
        self.label = label or (lambda r: r["file"] if "file" in r else r["kind"])

    def figures(self, results):
        rows = rows_of(results, self.section, self.select)
        if callable(self.figure):
            return self.figure(rows)
        return [(r[self.figure], self.label(r)) for r in rows]

    def keeps(self, value):
        if self.at_least:
            return value >= self.limit
        return value < self.limit if self.under else value <= self.limit

    def verdict(self, results):
        """(worst value, its label, met), or None when nothing was measured."""
        figures = self.figures(results)
        if not figures:
            return None
        value, label = (min if self.at_least else max)(figures, key=lambda f: f[0])
        return value, label, all(self.keeps(v) for v, _ in figures)

    def line(self, results):
        found = self.verdict(results)
        word = "at least" if self.at_least else "under" if self.under else "at most"
        bound = f"{word} {self.shown_limit(self.limit)}"
        if found is None:
            return f"- {self.text}: goal {bound}: not measured."
        value, label, met = found
        return f"- {self.text}: worst {self.shown(value)} ({label}), goal {bound}: {'met' if met else 'not met'}."


def spread(key, group):
    """A figure for Goal: the largest minus the least value of key among the
    rows of each group, labelled with the group."""
    def figures(rows):
        groups = {}
        for r in rows:
            groups.setdefault(group(r), []).append(r[key])
        return [(max(v) - min(v), name) for name, v in groups.items() if len(v) > 1]
    return figures


def beyond_one_instance(peak):
    """A figure for Goal: each save in segments' peak above the highest
    one-instance save's of the same rows, as a share of its segments' bound."""
    def figures(rows):
        one = [r[peak] for r in rows if work(r) == "encode" and coding(r) == "one instance"]
        if not one:
            return []
        return [((r[peak] - max(one)) / r["segments_bound"], memory_label(r)) for r in rows
                if coding(r) == "segments"]
    return figures


def failures(key):
    """A figure for Goal: how many of the rows have no for their yes-or-no figure key."""
    def figures(rows):
        return [(sum(r[key] != 1 for r in rows), f"of {len(rows)}")] if rows else []
    return figures


def coding(r):
    """How a memory row's save was coded; a decode has none."""
    return r.get("coding", "one instance") if work(r) == "encode" else ""


def memory_label(r):
    return " ".join(filter(None, [work(r), f"{minutes(r['minutes'])} min", coding(r)]))


def memory_group(r):
    return " ".join(filter(None, [work(r), coding(r)]))


def engine_label(r):
    return f"{work(r)} {r['file']}"


def encode_label(r):
    return f"{r['file']} {r['mode']}" if "mode" in r else r["file"]


def is_kind(*kinds):
    return lambda r: r["kind"] in kinds


def save_label(r):
    return f"{r['mode']}, {minutes(r['minutes'])} min, {r['processors']} processors"


def seam_label(r):
    return f"{r['signal'].replace('_', ' ')} {r['coding']}"


GOAL_FILTER = 1.03  # the filter's time against its engine driven directly
GOAL_ENGINES = 1.3  # our 32-bit engines against the native tools
GOAL_I386 = 1.05  # our 32-bit engines against Debian's i386 builds
GOAL_STORE_OPEN = 1.2  # an open with a full settings store against an empty one
GOAL_FLTHOST = 1.05  # flthost's whole process against the same work in process
GOAL_SPEEDUP = {4: 3.5, 8: 6.0}  # a long save on that many processors against the engine on one
GOAL_SEAM_MEAN = 0.15  # dB the frames next to a join may lose beyond the rest, on average
GOAL_SEAM_WORST = 1.0  # dB the worst of them may lose beyond the worst frame elsewhere
GOAL_HEADERLESS_TIME = 1.5  # the open of the largest headerless file against the smallest's
GOAL_HEADERLESS_ESTIMATE = 5.0  # per cent between a headerless file's estimate and its frames' PCM
FLTHOST_MEMORY = 64 * MIB
FLTHOST_MEMORY_GROWTH = 2 * MIB
GOALS = [
    Goal("Decode through the filter against the engine driven directly, ratio", "filter", "ratio", GOAL_FILTER,
         select=is_kind("decode")),
    Goal("Encode through the filter, a save on one engine instance, against the engine driven directly, ratio",
         "filter", "ratio", GOAL_FILTER, select=is_kind("encode"), label=encode_label),
    Goal("Allocations in all of a file's `ReadFilterInput` or `WriteFilterOutput` calls", "filter",
         "streaming_allocations", 0),
] + [
    Goal(f"A long save through the module on {n} processors against libmp3lame driven directly on one, speed-up",
         "parallel_save", "speedup", limit, select=lambda r, n=n: r["processors"] == n, label=save_label,
         at_least=True)
    for n, limit in GOAL_SPEEDUP.items()
] + [
    Goal("Long saves on 2, 4 and 8 processors whose file differs from the one-processor file", "parallel_save",
         failures("same_as_one"), 0, select=lambda r: r["processors"] > 1),
    Goal("Seams of a save in segments: SNR the frames next to a join lose against one instance beyond what "
         "the other frames lose, mean, dB", "seams", "seam_mean_loss_db", GOAL_SEAM_MEAN, label=seam_label,
         shown=hundredths),
    Goal("Seams of a save in segments: the same at the worst frame, dB", "seams", "seam_worst_loss_db",
         GOAL_SEAM_WORST, label=seam_label, shown=hundredths),
    Goal("Saves in segments decoded to another length than one instance's", "seams",
         failures("same_length"), 0),
    Goal("Our 32-bit engines against the native tools, whole-process ratio", "engines", "ratio", GOAL_ENGINES,
         label=engine_label),
    Goal("Our 32-bit engines against the native tools, ratio without wine's process start", "engines",
         "ratio_less_start", GOAL_ENGINES, label=engine_label),
    Goal("Our 32-bit engines against Debian's i386 builds of the same libraries, whole-process ratio", "engines",
         "ratio_i386", GOAL_I386, select=lambda r: "i386_s" in r, label=engine_label),
    Goal("Our 32-bit engines against Debian's i386 builds of the same libraries, ratio without the process starts",
         "engines", "ratio_i386_less_start", GOAL_I386, select=lambda r: "i386_s" in r, label=engine_label),
    Goal("`flthost decode` of a short file, whole process, a full settings store against an empty one, ratio",
         "store_open", "ratio", GOAL_STORE_OPEN, label=lambda r: f"store {r['store']}"),
    Goal("`flthost decode` into /dev/null, whole process, against the same work in process plus wine's start, "
         "ratio of medians", "flthost", "ratio_median", GOAL_FLTHOST, select=is_kind("flthost-decode")),
    Goal("`flthost decode` into a WAV file, whole process, against the same work in process plus wine's start, "
         "ratio of medians", "flthost", "ratio_median", GOAL_FLTHOST, select=is_kind("flthost-decode-file")),
    Goal("`flthost encode`, whole process, against the same work in process plus wine's start, ratio of medians",
         "flthost", "ratio_median", GOAL_FLTHOST, select=is_kind("flthost-encode")),
    Goal("`OpenFilterInput` of a headerless VBR file against the smallest one's, ratio of median times",
         "open_headerless", "time_ratio", GOAL_HEADERLESS_TIME),
    Goal("Bytes read by the open of a headerless VBR file beyond the smallest one's", "open_headerless",
         "more_bytes_read", 0),
    Goal("Length estimate of a headerless VBR file against its frames' PCM (as far as the host's 2^31 bytes), "
         "off by per cent", "open_headerless", "estimate_off_pct", GOAL_HEADERLESS_ESTIMATE, shown=hundredths),
    Goal("Peak memory of a save in segments above a one-instance save's, in process, share of the segments' bound",
         "memory", beyond_one_instance("peak_working_set"), 1.0),
    Goal("Peak memory of the whole flthost process, decodes and saves on one engine instance, MiB", "flthost_memory",
         "peak_resident", FLTHOST_MEMORY, select=lambda r: coding(r) != "segments", label=memory_label, under=True,
         shown=mib, shown_limit=mib),
    Goal("Peak memory of the whole flthost process, a save in segments above a one-instance save's, share of the "
         "segments' bound", "flthost_memory", beyond_one_instance("peak_resident"), 1.0),
    Goal("Growth of flthost's peak memory from the shortest to the longest file of a kind, MiB", "flthost_memory",
         spread("peak_resident", memory_group), FLTHOST_MEMORY_GROWTH, under=True, shown=mib, shown_limit=mib),
]


# ---- other figures of the summary ----

def open_facts(results):
    rows = rows_of(results, "open", lambda r: r["store"] == "fresh")
    lines = []
    if rows:
        times = [r["median_s"] for r in rows]
        reads = sorted({r["open_read_bytes"] for r in rows})
        lines.append(f"- `OpenFilterInput` from {rows[0]['file_bytes']} to {rows[-1]['file_bytes']} bytes: "
                     f"{ms(min(times))} to {ms(max(times))} ms, reading {' or '.join(map(str, reads))} bytes "
                     "whatever the size.")
    for r in rows_of(results, "open", lambda r: r["store"] == "full")[:1]:
        lines.append(f"- The same open with a full settings store: {ms(r['median_s'])} ms, the registration "
                     "reading the 998 entries in one section read.")
    return lines


MEMORY_WORKS = {"decode": "decoding", "encode one instance": "saving on one engine instance",
                "encode segments": "saving in segments"}


def memory_facts(results):
    lines = []
    for group, doing in MEMORY_WORKS.items():
        rows = rows_of(results, "memory", lambda r: memory_group(r) == group)
        if not rows:
            continue
        ends = [rows[0], rows[-1]] if len(rows) > 1 else rows
        lengths = " and ".join(minutes(r["minutes"]) for r in ends)
        peaks = " and ".join(mib(r["peak_working_set"]) for r in ends)
        committed = " and ".join(mib(r["peak_committed"]) for r in ends)
        unit = "minute" if len(ends) == 1 and ends[0]["minutes"] == 1 else "minutes"
        line = f"- Peak working set while {doing} {lengths} {unit}: {peaks} MiB (committed {committed} MiB)"
        one = rows_of(results, "memory", lambda r: memory_group(r) == "encode one instance")
        if group == "encode segments" and one:
            last = ends[-1]
            line += (f", {mib(last['peak_working_set'] - max(r['peak_working_set'] for r in one))} MiB above the "
                     f"one-instance save; the segments' bound on {last['workers']} workers is "
                     f"{mib(last['segments_bound'])} MiB")
        lines.append(line + ".")
    return lines


def output_facts(results):
    rows = rows_of(results, "filter")
    if not rows:
        return []
    same = all(r.get("same_pcm", r.get("same_mp3")) == 1 for r in rows)
    return [f"- PCM and MP3 bytes through the filter equal to the engine's own output: {'all' if same else 'not all'}."]


FACTS = [open_facts, memory_facts, output_facts]


# ---- tables ----

class Column:
    """A table column: its header and how a row fills its cell. A naming
    column also names an unavailable row."""

    def __init__(self, header, cell, names=False):
        self.header, self.cell, self.names = header, cell, names


def table(columns, rows):
    """The one table template: a header, then a line for each row; a row
    without figures keeps its naming cells and says why in the next."""
    out = ["| " + " | ".join(c.header for c in columns) + " |", "|" + "---|" * len(columns)]
    for r in rows:
        if available(r):
            cells = [c.cell(r) for c in columns]
        else:
            cells, said = [], False
            for c in columns:
                if c.names:
                    try:
                        cells.append(c.cell(r))
                    except (KeyError, TypeError):
                        cells.append(str(r.get("file", r.get("kind", ""))))
                elif not said:
                    cells.append(f"unavailable: {r['unavailable']}")
                    said = True
                else:
                    cells.append("")
        out.append("| " + " | ".join(cells) + " |")
    return out


def col(header, key, shown=fmt, names=False):
    return Column(header, lambda r: shown(r[key]), names)


class Section:
    """A part of the report: its title, the text before and after its table
    (functions of the results, for the run's parameters), which rows of
    which section it shows, and its columns."""

    def __init__(self, title, section, columns, intro=None, outro=None, select=None, show=None, optional=False):
        self.title, self.section, self.columns = title, section, columns
        self.intro, self.outro, self.select = intro, outro, select
        self.show = show or (lambda results: True)
        self.optional = optional  # left out, rather than shown as not measured, when it has no rows

    def lines(self, results):
        rows = [r for r in results["sections"].get(self.section, []) if self.select is None or self.select(r)]
        if not self.show(results):
            return []
        if not rows:
            return [] if self.optional else [f"## {self.title}", "", "Not measured in this run.", ""]
        out = [f"## {self.title}", ""]
        if self.intro:
            out += self.intro(results) + [""]
        out += table(self.columns, rows) + [""]
        if self.outro:
            out += self.outro(results) + [""]
        return out


def settings(results):
    return results["settings"]


def filter_intro(results):
    s = settings(results)
    return [f"Both sides in one process, taking turns, {s['rounds']} decode or {s['encode_rounds']} encode rounds "
            "each; which side",
            "comes out ahead varies from process to process by up to several per cent, with where the two",
            f"sides' buffers land, so each case ran in {s['filter_processes']} processes. The times are the medians "
            "over the",
            "processes of each one's best round, \"ratio of medians\" the same of each one's median round, and",
            f"the ratios of the single processes are listed. Goal: ratio at most {GOAL_FILTER}."]


def filter_outro(results):
    s = settings(results)
    saves = []
    if "encode_seconds" in s:
        saves = [f"The saves are of {duration(s['encode_seconds'])} recordings, shorter than three segments (90 s at "
                 "44.1 kHz), so that",
                 "the module codes them on one engine instance, as the direct side does; a longer save it codes in",
                 "segments on all cores (\"Long saves on all cores\")."]
    return ["Decoding directly is libmpg123 reading the file itself (`mpg123_open`, `mpg123_read` in blocks of",
            "the filter's block size); encoding directly is libmp3lame at the settings the filter's default",
            "configuration for the format comes to, in blocks of the filter's block size. \"Same output\" compares",
            "the PCM, or the MP3 bytes, of both sides (for VBR the audio frames after the header frame).",
            "Allocations and file calls are counted in the module's import table during the streaming calls only.",
            f"The VBR save stores quality {s['vbr_quality']} as settings key 1; the others use key 0, "
            "the default",
            "configuration."] + saves


def parallel_intro(results):
    s = settings(results)
    m, q = s["parallel_minutes"], s["parallel_vbr_quality"]
    return [f"`dll_bench parallel-save {m}` and `parallel-save {m} {q}`: {m} minutes of 44.1 kHz stereo music "
            "(made in the",
            "program: chords, a bass line and a hi-hat, one minute repeated) saved through the module at 128 kbit/s",
            f"and at VBR quality {q}, announced whole at the open, with the process held to its first 1, 2, 4 and 8",
            "processors (the module starts one worker per processor it may use, at most 8), against libmp3lame",
            "driven directly on one processor at the same settings, both in each process, in "
            f"{s['parallel_processes']} processes.",
            "The times are the medians over the processes, the speed-up the direct time over the module's; the",
            "single processes' speed-ups are listed. \"Same file\" says whether every process's file equals the",
            "file it saved on one processor, byte for byte. Goals: speed-up at least "
            f"{GOAL_SPEEDUP[4]:g} on 4 processors and {GOAL_SPEEDUP[8]:g} on 8."]


PARALLEL_COLUMNS = [
    col("coding", "mode", names=True), col("processors", "processors", names=True), col("module s", "filter_s"),
    col("libmp3lame on one processor s", "direct_s"), col("speed-up", "speedup"),
    Column("single processes", lambda r: ", ".join(fmt(x) for x in r["speedups"])), col("file bytes", "bytes"),
    col("same file", "same_as_one", yes_no),
]


def seams_intro(results):
    seconds = settings(results)["seam_seconds"]
    return [f"`dll_bench seams {seconds}`: {seconds} s of each signal at 44.1 kHz stereo (made in the program; the "
            "transients",
            "placed on the cuts, a frame before and a frame after them), saved by the engine in segments on 8",
            "workers and on one instance, both decoded by libmpg123 and compared with the source frame by frame",
            "(the SNR of each 1152-sample frame; near-silent frames left out). \"Seam\" frames lie within two",
            "frames of a join, \"rest\" are the others after the first cut. \"Change\" is the segmented save's",
            "SNR less one instance's, mean and worst; \"loss\" is how much more the seams lose than the rest: the",
            "rest's mean change less the seams', and the rest's worst change less the seams' worst. Goals: a loss",
            f"of at most {GOAL_SEAM_MEAN:g} dB on average and {GOAL_SEAM_WORST:g} dB at the worst frame, every "
            "decoded length that of one instance."]


SEAMS_COLUMNS = [
    Column("signal", lambda r: r["signal"].replace("_", " "), names=True), col("coding", "coding", names=True),
    col("seam frames", "seam_frames"),
] + [col(header, key, hundredths) for header, key in [
    ("SNR seams dB", "snr_seam_db"), ("SNR rest dB", "snr_rest_db"), ("change seams dB", "delta_seam_db"),
    ("change rest dB", "delta_rest_db"), ("worst change seams dB", "worst_delta_seam_db"),
    ("worst change rest dB", "worst_delta_rest_db"), ("mean loss dB", "seam_mean_loss_db"),
    ("worst loss dB", "seam_worst_loss_db")]] + [col("same length", "same_length", yes_no)]


def filter_work(r):
    return "decode" if r["kind"] == "decode" else f"encode {r['mode']}"


def filter_calls(r):
    return f"{r['streaming_calls']} {'ReadFilterInput' if r['kind'] == 'decode' else 'WriteFilterOutput'}"


def filter_bytes(r):
    if r["kind"] == "decode":
        return f"{r['bytes_read']} read"
    return f"{r['write_written_bytes']} written in {r['write_writes']} writes"


FILTER_COLUMNS = [
    Column("work", filter_work, names=True), col("input", "file", names=True), col("filter s", "filter_s"),
    col("engine direct s", "direct_s"), col("ratio", "ratio"), col("ratio of medians", "ratio_median"),
    Column("single processes", lambda r: ", ".join(fmt(x) for x in r["ratios"])),
    Column("same output", lambda r: yes_no(r["same_pcm"] if r["kind"] == "decode" else r["same_mp3"])),
    Column("calls", filter_calls), col("allocations in calls", "streaming_allocations"),
    Column("bytes read or written", filter_bytes),
]


def engines_intro(results):
    return [f"Whole-process times, best of {settings(results)['tool_runs']} runs. Ours run under wine; "
            "\"less start\" subtracts",
            "the time wine takes to start and end a program that does nothing.",
            f"Goal: ratio at most {GOAL_ENGINES}."]


def engines_outro(results):
    return [f"Engines: {results['engine_info']}.", "",
            "Encoding: `lame -t -q 3 -b <rate>` against `engine_tool encode` (libmp3lame, same",
            "quality and bitrate, joint stereo). Decoding: `mpg123 -s` against `engine_tool decode`."]


ENGINE_NAMES = [Column("work", work, names=True), col("input", "file", names=True), col("ours s", "ours_s")]
ENGINES_COLUMNS = ENGINE_NAMES + [
    col("native s", "native_s"), col("start s", "start_s"), col("ratio", "ratio"),
    col("ratio less start", "ratio_less_start"), col("ratio of medians", "ratio_median"),
    col("same output", "same_output", yes_no),
]


def i386_intro(results):
    return ["The same runs as above, the three sides taking turns: `engine_tool_i386`, natively, does",
            "`engine_tool`'s work on Debian's i386 `libmpg123` and `libmp3lame`, so that both sides are",
            "32-bit code of the same library versions. \"Less start\" subtracts each side's own start",
            f"(wine's for ours, a native process's for Debian's). Goal: ratio at most {GOAL_I386}."]


def i386_outro(results):
    return ["The processor time is the least of the runs, user and system, of each program and its",
            "children (for ours wine's loader and the program; wine's server is apart)."]


I386_COLUMNS = ENGINE_NAMES + [
    col("Debian i386 s", "i386_s"), col("ratio", "ratio_i386"), col("ratio less start", "ratio_i386_less_start"),
    col("ratio of medians", "ratio_i386_median"), col("processor time ratio", "ratio_i386_cpu"),
    col("same output", "same_output_i386", yes_no),
]


def native_intro(results):
    return [f"`bench/portable_bench` (Google Benchmark, x86-64, no sanitizers), best of "
            f"{settings(results)['native_repetitions']} repetitions:",
            "a 20-second stereo stream in memory through `DecoderFeed`/`DecoderDecodeFrame` against",
            "`mpg123_feed`/`mpg123_read`, and through `EncoderEncode` in host blocks against",
            "`lame_encode_buffer_interleaved` at the same settings."]


def native_outro(results):
    rows = rows_of(results, "native", is_kind("native-other"))
    return ["Per-file work of the filter, same run:", ""] + table(
        [col("benchmark", "name"), Column("time", lambda r: f"{fmt(r['time'])} {r['unit']}")], rows)


NATIVE_COLUMNS = [
    Column("work", work, names=True), Column("adapter", lambda r: f"{fmt(r['adapter'])} {r['unit']}"),
    Column("library", lambda r: f"{fmt(r['library'])} {r['unit']}"), col("ratio", "ratio"),
]


def open_intro(results):
    s = settings(results)
    return [f"`OpenFilterInput` and `CloseFilterInput`, median of {s['open_repeats']} (of "
            f"{s['open_full_store_repeats']}",
            "with the full store); copies of the stereo input concatenated into one stream. The fresh store",
            "holds the file's own settings after the first open; the full store holds 998 other",
            "configurations, so the open reads every entry and registers nothing."]


def headerless_intro(results):
    s = settings(results)
    return [f"`OpenFilterInput` and `CloseFilterInput` (`dll_bench open`), median of {s['open_repeats']}, of VBR "
            "streams without a",
            f"Xing or VBRI frame: copies of a {s['headerless_seconds']}-second stream (`lame -V "
            f"{s['headerless_quality']} -t` of stereo pink noise that",
            "fades in from silence over its first third, so that its first frames tell nothing of its average)",
            "concatenated at frame boundaries into files of growing size, each written before its opens and",
            "deleted after. Such a stream delivers all of its frames; the host is told at most 2^31 bytes less",
            "a sample frame, so a file past that is judged against that length (\"host length\").",
            f"Goals: every open within {GOAL_HEADERLESS_TIME:g} times the smallest file's, reading no more bytes, "
            f"and the estimate within {GOAL_HEADERLESS_ESTIMATE:g} %",
            "of the host length."]


HEADERLESS_COLUMNS = [
    col("file", "file", names=True), col("file bytes", "file_bytes"), col("frames", "frames"),
    col("open ms", "median_s", ms), col("first open ms", "first_s", ms), col("to the smallest", "time_ratio"),
    col("bytes read by the open", "open_read_bytes"), col("reads", "open_reads"), col("seeks", "open_seeks"),
    col("length estimate", "estimate"), col("frames' PCM", "frames_pcm"), col("host length", "host_pcm"),
    col("estimate off %", "estimate_off_pct", hundredths),
]


OPEN_COLUMNS = [
    col("file", "file", names=True), col("file bytes", "file_bytes"), col("settings store", "store", names=True),
    col("open ms", "median_s", ms), col("first open ms", "first_s", ms),
    col("bytes read by the open", "open_read_bytes"), col("reads", "open_reads"), col("seeks", "open_seeks"),
    col("length estimate", "estimate"),
]


def store_open_intro(results):
    s = settings(results)
    return [f"`flthost decode` of a 5-second stereo file, {s['store_open_runs']} runs each, the empty store and",
            "both full ones taking turns; best run, the ratio of the medians and of the least processor",
            "times. The empty store has no file (the open writes the file's settings into it); the full",
            "ones hold 998 other configurations, one last written an hour before, the other just before",
            "each run, which makes the profile functions parse it on every call.",
            f"Goal: ratio at most {GOAL_STORE_OPEN}."]


STORE_OPEN_COLUMNS = [
    col("full store", "store", names=True), col("empty store ms", "empty_s", ms), col("full store ms", "full_s", ms),
    col("ratio", "ratio"), col("empty median ms", "empty_median_s", ms), col("full median ms", "full_median_s", ms),
    col("ratio of medians", "ratio_median"), col("processor time ratio", "ratio_cpu"),
]


def flthost_intro(results):
    s = settings(results)
    return ["`flthost decode` and `flthost encode` of the timed inputs against the same work done in process",
            "by `dll_bench`, plus \"start\", wine's start and end of a program that does nothing. flthost",
            "decodes into /dev/null and into a new WAV file and saves from the WAV; in process,",
            f"`dll_bench decode-into` and `encode-from` do the same: the block flthost proposes "
            f"({s['flthost_proposed_block']} bytes),",
            "its batches of about a megabyte, its WAV reader, converter and writer, the same targets, a new",
            "file each round; \"same output\" compares the two sides' files. A process's speed varies by",
            f"several per cent with where it lands on the machine, so each side ran in {s['flthost_runs']} "
            "processes, taking",
            "turns. \"In process\" is the first round of a `dll_bench` process, the work a process does once",
            "with the module just loaded and its code cold, as in flthost: the best of the processes and",
            "their median. \"Warm\" is the best later round, the module long loaded and its code warm; the",
            "ratio to it also counts what a first use costs. flthost's figures are its best whole process and",
            "the median. The goal is judged on the ratio of the medians: the best of a side is the one",
            "process that landed best, and the spread between processes (up to a tenth, here on both sides)",
            f"moves the ratio of two such extremes by more than flthost adds. Goal: ratio of medians at most "
            f"{GOAL_FLTHOST}."]


def flthost_outro(results):
    starts = rows_of(results, "flthost", is_kind("flthost-decode"))
    if not starts:
        return []
    return ["Start of a host that loads the module and asks its capabilities (`flthost info`) against the start of a",
            "program that does nothing: " + ", ".join(f"{fmt(r['host_start_s'])} against {fmt(r['start_s'])} s "
                                                      f"({r['file']} turns)" for r in starts) + "."]


FLTHOST_WORKS = {"flthost-decode": "decode into /dev/null", "flthost-decode-file": "decode into a file",
                 "flthost-encode": "encode"}
FLTHOST_COLUMNS = [
    Column("work", lambda r: FLTHOST_WORKS.get(r["kind"], r["kind"]), names=True), col("input", "file", names=True),
    col("flthost s", "flthost_s"), col("median s", "flthost_median_s"), col("processor s", "flthost_cpu_s"),
    col("in process s", "inprocess_s"), col("median s", "inprocess_median_s"), col("warm s", "warm_s"),
    col("start s", "start_s"), col("ratio", "ratio"), col("ratio of medians", "ratio_median"),
    col("ratio to warm", "ratio_warm"),
    Column("same output", lambda r: "" if r.get("same_output") is None else yes_no(r["same_output"])),
]

def bound_cell(r):
    return mib(r["segments_bound"]) if "segments_bound" in r else ""


MEMORY_NAMES = [Column("work", work, names=True), col("minutes", "minutes", minutes, names=True),
                Column("coding", coding, names=True)]
MEMORY_COLUMNS = MEMORY_NAMES + [
    col("PCM bytes", "pcm_bytes"), col("peak working set before MiB", "peak_working_set_before", mib),
    col("peak working set MiB", "peak_working_set", mib),
    col("peak committed before MiB", "peak_committed_before", mib), col("peak committed MiB", "peak_committed", mib),
    Column("segments' bound MiB", bound_cell),
]


def memory_intro(results):
    return ["Each line is a process of its own; \"before\" is the peak after loading the module and the input.",
            "A save announces its whole length at the open, as the host's does; one of three segments or more",
            "(90 s at 44.1 kHz) is coded in segments, whose job slots take their buffers at the open and are all",
            "in use once the save has more segments than slots. \"Segments' bound\" is what such a save may hold",
            "beyond a one-instance save: for each job slot (workers + 2, and one more a worker for up to four)",
            "a segment's input and room for its frames, the room",
            "for one segment's frames on the save's thread, and 2 MiB for each worker and for the save's thread",
            "(an engine instance, a stack, the join's scratch). Goal: a save in segments within that bound",
            "above the one-instance save."]


def flthost_memory_intro(results):
    s = settings(results)
    return ["The kernel's peak resident memory of the process wine runs flthost in, wine's own part included:",
            f"decoding copies of the {duration(s['memory_unit'])} stereo MP3 into /dev/null and encoding "
            f"{s.get('flthost_save_rate', 44100)} Hz stereo",
            "silence (a WAV the file system need not store), the short saves on one engine instance, the long",
            "ones in segments, with their bound as in \"Peak memory\". Goals: decodes and one-instance saves under",
            f"{mib(FLTHOST_MEMORY)} MiB, saves in segments within their bound above the one-instance save, and "
            "each kind the",
            f"same for every length (growth under {mib(FLTHOST_MEMORY_GROWTH)} MiB)."]


FLTHOST_MEMORY_COLUMNS = MEMORY_NAMES + [col("peak resident MiB", "peak_resident", mib),
                                         Column("segments' bound MiB", bound_cell)]


def dialog_intro(results):
    return ["`FilterGetOptions` for 44100 Hz stereo, key 0: from the call until the dialog is visible, and the",
            "refresh that a change of the codec list runs (read the controls and look their settings up,",
            "refill the format list), median of its repeats. The full store holds 998 other configurations."]


DIALOG_COLUMNS = [col("settings store", "store", names=True), col("open ms", "open_s", ms),
                  col("refresh ms", "refresh_s", ms)]


class Printed(Section):
    """A section whose rows are the lines a program printed, shown as they are."""

    def lines(self, results):
        rows = results["sections"].get(self.section, [])
        if not rows:
            return []
        return [f"## {self.title}", ""] + self.intro(results) + ["", "```"] + [r["line"] for r in rows] + ["```", ""]


SECTIONS = [
    Section("Filter against its engines", "filter", FILTER_COLUMNS, filter_intro, filter_outro),
    Section("Long saves on all cores", "parallel_save", PARALLEL_COLUMNS, parallel_intro),
    Section("Seams of a save in segments", "seams", SEAMS_COLUMNS, seams_intro),
    Section("Our 32-bit engine builds against the native tools", "engines", ENGINES_COLUMNS, engines_intro,
            engines_outro),
    Section("Our 32-bit engine builds against Debian's i386 builds", "engines", I386_COLUMNS, i386_intro, i386_outro,
            select=lambda r: not available(r) or "i386_s" in r, show=lambda res: bool(rows_of(
                res, "engines", lambda r: "i386_s" in r))),
    Section("Engine adapters against their libraries, natively", "native", NATIVE_COLUMNS, native_intro,
            native_outro, select=lambda r: r["kind"] != "native-other", optional=True),
    Section("Opening files of growing size", "open", OPEN_COLUMNS, open_intro),
    Section("Opening headerless VBR files of growing size", "open_headerless", HEADERLESS_COLUMNS, headerless_intro),
    Section("Opening with a full settings store, whole process", "store_open", STORE_OPEN_COLUMNS, store_open_intro),
    Section("flthost, whole process", "flthost", FLTHOST_COLUMNS, flthost_intro, flthost_outro),
    Section("Peak memory", "memory", MEMORY_COLUMNS, memory_intro),
    Section("Peak memory of flthost, whole process", "flthost_memory", FLTHOST_MEMORY_COLUMNS, flthost_memory_intro),
    Section("Options dialog", "dialog", DIALOG_COLUMNS, dialog_intro, optional=True),
    Printed("Settings store", "settings_store", [],
            lambda results: ["`bench/settings_bench` under wine, as it prints:"]),
]


# ---- the report ----

def head(results):
    s = settings(results)
    load = results.get("load")
    inputs = ", ".join(f"{name} at {kbps} kbit/s" for name, _, _, kbps in results["inputs"])
    return [f"Machine: {results['machine']}", "",
            "Load (1, 5 and 15-minute averages): " +
            (f"{load['start']} at the start, {load['end']} at the end." if load else "not recorded."), "",
            f"Inputs: {duration(s['seconds'])} recordings made with sox (pink noise under a slow tremolo),",
            f"encoded by the distribution's `lame` without a Xing tag: {inputs}" +
            (f"; the filter-against-engine saves of {duration(s['encode_seconds'])} ones." if "encode_seconds" in s
             else "."), ""]


def figures(results, plot_name=None):
    """The figures as markdown lines: the head, the goals with their
    verdicts, the other figures of the summary, every section's table."""
    out = head(results)
    out += ["## Goals", ""] + [g.line(results) for g in GOALS] + [""]
    facts = [line for fact in FACTS for line in fact(results)]
    if facts:
        out += ["## Other figures", ""] + facts + [""]
    for section in SECTIONS:
        out += section.lines(results)
    if plot_name:
        out += [f"![benchmarks]({plot_name})", ""]
    return out


def render(results, text, plot_name=None):
    """text with the part between the marks replaced by the figures."""
    if BEGIN not in text or END not in text:
        raise ValueError(f"the report lacks the marks {BEGIN!r} and {END!r}")
    before, rest = text.split(BEGIN, 1)
    _, after = rest.split(END, 1)
    return before + BEGIN + "\n\n" + "\n".join(figures(results, plot_name)) + "\n" + END + after


def plot(results, path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, axes = plt.subplots(3, 2, figsize=(12, 12))
    ax = axes[0][0]
    rows = rows_of(results, "filter")
    ax.bar([f"{r['kind']} {r.get('mode', '')}\n{r['file']}" for r in rows], [r["ratio"] for r in rows],
           color="tab:blue")
    ax.axhline(GOAL_FILTER, color="tab:red", linestyle="--", label=f"goal {GOAL_FILTER}")
    ax.axhline(1.0, color="grey", linewidth=0.8)
    ax.set_title("filter time / engine driven directly")
    ax.legend(loc="lower right")
    ax.tick_params(axis="x", labelsize=7)

    ax = axes[0][1]
    rows = rows_of(results, "engines")
    labels = [f"{work(r)}\n{r['file']}" for r in rows]
    two_bars(ax, labels, ([r["ratio"] for r in rows], "tab:orange", "whole process"),
             ([r["ratio_less_start"] for r in rows], "tab:green", "less wine start"))
    if rows and all("i386_s" in r for r in rows):
        ax.plot(labels, [r["ratio_i386_less_start"] for r in rows], "D", color="tab:blue",
                label="against Debian i386, less starts")
        ax.axhline(GOAL_I386, color="tab:blue", linestyle=":", label=f"goal {GOAL_I386}")
    ax.axhline(GOAL_ENGINES, color="tab:red", linestyle="--", label=f"goal {GOAL_ENGINES}")
    ax.set_title("our 32-bit engines / native tools and Debian's i386 builds")
    ax.legend(loc="lower right")
    ax.tick_params(axis="x", labelsize=7)

    ax = axes[1][0]
    for label, rows in (("CBR", rows_of(results, "open", lambda r: r["store"] == "fresh")),
                        ("VBR without a header", rows_of(results, "open_headerless"))):
        if rows:
            ax.plot([r["file_bytes"] for r in rows], [r["median_s"] * 1000 for r in rows], marker="o", label=label)
            ax.set_xscale("log")
    ax.set_ylim(bottom=0)
    ax.set_xlabel("file bytes")
    ax.set_ylabel("ms")
    ax.set_title("OpenFilterInput time")
    ax.legend(loc="lower right", fontsize=7)

    ax = axes[1][1]
    rows = rows_of(results, "memory")
    ax.bar([memory_label(r) for r in rows], [r["peak_working_set"] / MIB for r in rows],
           color="tab:purple", label="dll_bench, peak working set")
    rows = rows_of(results, "flthost_memory")
    ax.bar(["flthost " + memory_label(r) for r in rows],
           [r["peak_resident"] / MIB for r in rows], color="tab:cyan", label="flthost, peak resident")
    ax.axhline(FLTHOST_MEMORY / MIB, color="tab:red", linestyle="--",
               label="flthost goal, decodes and one-instance saves")
    ax.set_ylabel("MiB")
    ax.set_title("peak memory")
    ax.legend(loc="upper left", fontsize=7)
    ax.tick_params(axis="x", labelsize=6, rotation=90)

    ax = axes[2][0]
    for mode, marker in (("cbr128", "o"), (f"vbr{settings(results).get('parallel_vbr_quality', '')}", "s")):
        rows = rows_of(results, "parallel_save", lambda r: r["mode"] == mode)
        if rows:
            ax.plot([r["processors"] for r in rows], [r["speedup"] for r in rows], marker=marker, label=mode)
    for n, goal in GOAL_SPEEDUP.items():
        ax.plot([n], [goal], "_", color="tab:red", markersize=20, markeredgewidth=2)
    ax.plot([1, 8], [1, 8], color="grey", linewidth=0.8, linestyle=":", label="processors")
    ax.set_xticks([1, 2, 4, 8])
    ax.set_xlabel("processors")
    ax.set_title("long save through the module / libmp3lame on one processor (goals red)")
    not_measured(ax, rows_of(results, "parallel_save"))
    ax.legend(loc="upper left", fontsize=7)

    ax = axes[2][1]
    rows = rows_of(results, "seams")
    labels = [f"{r['signal'].replace('_', ' ')}\n{r['coding']}" for r in rows]
    two_bars(ax, labels, ([r["seam_worst_loss_db"] for r in rows], "tab:olive", "worst frame"),
             ([r["seam_mean_loss_db"] for r in rows], "tab:green", "mean"))
    ax.axhline(GOAL_SEAM_WORST, color="tab:red", linestyle="--", label=f"goal, worst {GOAL_SEAM_WORST:g} dB")
    ax.axhline(GOAL_SEAM_MEAN, color="tab:red", linestyle=":", label=f"goal, mean {GOAL_SEAM_MEAN:g} dB")
    ax.set_ylabel("dB")
    ax.set_title("SNR lost next to a join beyond the other frames")
    not_measured(ax, rows)
    ax.legend(loc="upper right", fontsize=7)
    ax.tick_params(axis="x", labelsize=6, rotation=90)

    fig.tight_layout()
    fig.savefig(path, dpi=100)


def two_bars(ax, labels, wide, narrow):
    """Two figures of each label, a narrow bar in front of a wide one: each (values, colour, legend)."""
    for (values, color, legend), width in ((wide, 0.8), (narrow, 0.4)):
        ax.bar(labels, values, color=color, width=width, label=legend)


def not_measured(ax, rows):
    if not rows:
        ax.text(0.5, 0.5, "not measured", ha="center", va="center", transform=ax.transAxes, color="grey")


def need_plotting():
    """A python3 without matplotlib (one of pyenv's, say) hands the run to
    the system's, which scripts/setup.sh gives it."""
    try:
        import matplotlib  # noqa: F401
        return
    except ImportError:
        pass
    system = "/usr/bin/python3"
    if os.path.exists(system) and os.path.realpath(sys.executable) != os.path.realpath(system):
        os.execv(system, [system, str(Path(__file__).resolve())] + sys.argv[1:])
    sys.exit("bench_report: the plot needs matplotlib, which this python3 lacks (apt-get install python3-matplotlib)")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("results", nargs="?", type=Path, default=RESULTS, help="the results file")
    parser.add_argument("--report", type=Path, default=REPORT, help="the report whose figures are replaced")
    parser.add_argument("--plot", type=Path, default=PLOT, help="where the plot goes, beside the report")
    parser.add_argument("--no-plot", action="store_true", help="leave the plot as it is")
    args = parser.parse_args()
    if not args.no_plot:
        need_plotting()
    results = json.loads(args.results.read_text())
    args.report.write_text(render(results, args.report.read_text(), args.plot.name))
    if not args.no_plot:
        plot(results, args.plot)
    print(f"bench_report: wrote {args.report}" + ("" if args.no_plot else f" and {args.plot}"))


if __name__ == "__main__":
    main()
