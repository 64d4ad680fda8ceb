#!/usr/bin/env python3
"""Runs the whole-process comparisons of the runner and prints them as one table.

Every figure is a ratio of two commands timed by hyperfine in the same run: each round times
both (A then B, the next round B then A), the ratio of that round is median(A) / median(B), and
the table shows the median ratio over the rounds with its range. Called by run.sh, which builds
the programs first; `compare.py --help` lists the knobs.
"""

import argparse
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

MIB = 1 << 20
SECTIONS = [
    "trivial", "work", "intake", "capture", "kept", "printing", "scale", "flood", "isolation"
]


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", type=Path, help="the Release build directory")
    parser.add_argument("--rounds", type=int, default=5, help="A/B rounds per comparison")
    parser.add_argument("--runs", type=int, default=5, help="runs of each command per round")
    parser.add_argument("--quick", action="store_true", help="2 rounds of 2 runs: a smoke test")
    parser.add_argument("--no-micro", action="store_true", help="skip the micro-benchmarks")
    parser.add_argument("--only", default="", help="comma-separated sections to run "
                        f"({','.join(SECTIONS)})")
    args = parser.parse_args()
    if args.quick:
        args.rounds, args.runs = 2, 2
    return args


def ms(seconds):
    return f"{seconds * 1e3:,.1f} ms" if seconds < 10 else f"{seconds:,.1f} s"


def medians_of(per_round, *names):
    """'A, B' as the medians over the rounds of the named commands."""
    return ", ".join(ms(statistics.median(m[name] for m in per_round)) for name in names)


class Bench:
    def __init__(self, args):
        self.args = args
        self.bin = (args.build / "bin").resolve()
        self.scratch = Path(tempfile.mkdtemp(prefix="verdict-bench-"))
        self.workers = len(os.sched_getaffinity(0))
        self.rows = []
        self.notes = []
        self.section_loads = []
        self.load_at_start = load_average()

    def program(self, name):
        path = self.bin / name
        if not path.exists():
            return None
        return str(path)

    # --- timing -----------------------------------------------------------------------------

    def hyperfine(self, commands, env, runs, output="null", shell=False, warmup=1):
        """One hyperfine run of the named commands; the median seconds of each, by name."""
        export = self.scratch / "hyperfine.json"
        argv = ["hyperfine", "--style", "none", "--runs", str(runs), "--warmup", str(warmup),
                f"--output={output}", "--export-json", str(export)]
        if not shell:
            argv.append("-N")
        for name, _ in commands:
            argv += ["--command-name", name]
        argv += [command for _, command in commands]
        full_env = dict(os.environ)
        full_env.update(env)
        subprocess.run(argv, env=full_env, check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        results = json.loads(export.read_text())["results"]
        return {name: statistics.median(result["times"])
                for (name, _), result in zip(commands, results)}

    def rounds(self, commands, env, runs=None, **kwargs):
        """The medians of every round, commands timed in alternating order."""
        runs = runs or self.args.runs
        per_round = []
        for index in range(self.args.rounds):
            ordered = commands if index % 2 == 0 else list(reversed(commands))
            per_round.append(self.hyperfine(ordered, env, runs, **kwargs))
        return per_round

    # --- the table --------------------------------------------------------------------------

    def ratio_row(self, what, per_round, name, against, **options):
        """A row of the ratio of two commands' times per round, shown with both medians."""
        self.row(what, [m[name] / m[against] for m in per_round],
                 absolute=medians_of(per_round, name, against), **options)

    def row(self, what, values, target=None, unit="x", at_most=True, absolute="", strict=False,
            digits=None):
        """A table row from per-round values: their median and range, and the target (`strict`:
        the median must be below it, not only at most it); `absolute` shows what the ratio is
        made of."""
        median = statistics.median(values)
        places = digits if digits is not None else (2 if unit == "x" else 0)
        fmt = lambda v: f"{v:,.{places}f}"
        figure = f"{fmt(median)}{'' if unit == 'x' else ' ' + unit}"
        spread = f"{fmt(min(values))}–{fmt(max(values))}"
        if target is None:
            verdict = ""
            goal = ""
        else:
            if strict:
                met = median < target if at_most else median > target
                sign = "<" if at_most else ">"
            else:
                met = median <= target if at_most else median >= target
                sign = "≤" if at_most else "≥"
            goal = f"{sign} {target:g}{'' if unit == 'x' else ' ' + unit}"
            verdict = "met" if met else "**not met**"
        self.rows.append((what, absolute, figure, spread, goal, verdict))

    def print_table(self):
        print()
        print(f"Machine: {self.workers} processors, {cpu_model()}; "
              f"{self.args.rounds} rounds of {self.args.runs} runs; load average "
              f"{self.load_at_start} at the start, {load_average()} at the end "
              f"(at each section's start: {', '.join(self.section_loads)})")
        print()
        print("| comparison (A / B) | A, B (medians) | ratio | range | target | |")
        print("|---|---|---|---|---|---|")
        for what, absolute, figure, spread, goal, verdict in self.rows:
            print(f"| {what} | {absolute} | {figure} | {spread} | {goal} | {verdict} |")
        for note in self.notes:
            print()
            print(note)

    # --- the comparisons --------------------------------------------------------------------

    def trivial(self):
        count = 10000
        env = {"MANY_CASES_COUNT": str(count), "MANY_CASES_WORK_US": "0"}
        report = self.scratch / "pretty.txt"
        medians = self.rounds([("runner", self.program("many_cases")),
                               ("bare", self.program("bare_threads")),
                               ("pool", self.program("fixed_pool"))], env, output=str(report))
        self.ratio_row("10,000 trivial cases, pretty report to a file / bare threads (a thread "
                       "per case)", medians, "runner", "bare", target=1.0)
        self.ratio_row(f"10,000 trivial cases / fixed pool of {self.workers} threads", medians,
                       "runner", "pool")
        self.ratio_row(f"bare threads / fixed pool of {self.workers} threads (what a thread per "
                       "case costs)", medians, "bare", "pool")
        per_case = [m["bare"] / count * 1e6 for m in medians]
        self.notes.append(f"Bare thread floor: {statistics.median(per_case):.1f} µs per thread "
                          f"(create, name, join; {self.workers} in flight).")

    def work(self):
        count, work_us = 1000, 1000
        env = {"MANY_CASES_COUNT": str(count), "MANY_CASES_WORK_US": str(work_us),
               "MANY_CASES_WORK_KIND": "compute"}
        n = self.workers
        commands = [("runner", self.program("many_cases")), ("pool", self.program("fixed_pool")),
                    ("bare", self.program("bare_threads")),
                    ("successor", self.program("successor_threads"))]
        gtest, shards = self.program("gtest_cases"), self.program("start_shards")
        if gtest and shards:
            commands += [("gtest", gtest), ("shards", f"{shards} {n} {gtest}")]
        doctest = self.program("doctest_cases")
        if doctest and shards:
            commands.append(("doctest_shards", f"{shards} {n} {doctest}"))
        # Each case of many_cases as a process of its own.
        program = self.program("many_cases")
        ctest_dir = self.ctest_project(
            "many-cases-ctest",
            [(f"case_{i:06d}", f"{program} --exact case_{i:06d}") for i in range(count)])
        commands.append(("ctest", f"ctest --test-dir {ctest_dir} -j {n} -Q"))
        medians = self.rounds(commands, env, runs=max(2, self.args.runs // 2),
                              output=str(self.scratch / "work.txt"))
        ideal = count * work_us / 1e6 / n
        what = "1,000 cases × 1 ms compute"
        self.ratio_row(f"{what} / fixed pool of {n} threads doing the same", medians, "runner",
                       "pool", target=1.2)
        self.ratio_row(f"{what} / the thread-per-case floor (each ending thread makes its "
                       f"successor, at most {n} running)", medians, "runner", "successor",
                       target=1.05)
        self.ratio_row(f"{what} / bare threads (a thread per case, all made by one thread) "
                       "doing the same", medians, "runner", "bare", target=1.1)
        self.ratio_row(f"the thread-per-case floor / fixed pool of {n} threads", medians,
                       "successor", "pool")
        self.row(f"fixed pool doing the same / ideal (work ÷ {n} workers)",
                 [m["pool"] / ideal for m in medians],
                 absolute=f"{medians_of(medians, 'pool')}, {ms(ideal)}")
        if gtest and shards:
            self.ratio_row(f"{what} / GoogleTest in {n} shards, {n} at a time", medians, "runner",
                           "shards", target=1.0)
            self.ratio_row(f"{what} / GoogleTest, one process", medians, "runner", "gtest")
        else:
            self.notes.append("GoogleTest was not found by the build: its rows are left out.")
        if doctest and shards:
            self.ratio_row(f"{what} / doctest in {n} shards, {n} at a time", medians, "runner",
                           "doctest_shards")
        else:
            self.notes.append("doctest (or GoogleTest, whose shard starter it uses) was not found "
                              "by the build: its row is left out.")
        self.ratio_row(f"{what} / ctest -j {n}, one process per case", medians, "runner", "ctest")
        # The same cases polling their thread's processor-time clock instead (the default kind):
        # a system call per poll, so the floors differ from the computing ones.
        clock_env = dict(env, MANY_CASES_WORK_KIND="clock")
        medians = self.rounds(commands[:3], clock_env, output=str(self.scratch / "work.txt"))
        what = "1,000 cases × 1 ms polling the CPU clock"
        self.ratio_row(f"{what} / fixed pool doing the same", medians, "runner", "pool")
        self.ratio_row(f"{what} / bare threads doing the same", medians, "runner", "bare")

    def ctest_project(self, name, tests):
        """A CTest project of its own in the scratch directory: one test per (name, command)."""
        source = self.scratch / name
        source.mkdir(exist_ok=True)
        lines = ["cmake_minimum_required(VERSION 3.25)", f"project({name.replace('-', '_')} NONE)",
                 "enable_testing()"]
        lines += [f"add_test(NAME {test} COMMAND {command})" for test, command in tests]
        (source / "CMakeLists.txt").write_text("\n".join(lines) + "\n")
        build = source / "build"
        subprocess.run(["cmake", "-S", str(source), "-B", str(build)], check=True,
                       stdout=subprocess.DEVNULL)
        return build

    def isolation(self):
        count = 1000
        env = {"MANY_CASES_COUNT": str(count), "MANY_CASES_WORK_US": "0",
               "TMPDIR": str(self.scratch)}
        n = self.workers
        suite = self.program("many_cases")
        what = "1,000 trivial cases, each in a child (VERDICT_ISOLATE=1)"
        commands = [("isolated", f"VERDICT_ISOLATE=1 exec {suite}"),
                    ("in_process", f"exec {suite}")]
        gtest = self.program("gtest_cases")
        if gtest:
            # As gtest_discover_tests makes it: a process of its own for each GoogleTest case.
            ctest_dir = self.ctest_project(
                "gtest-cases-ctest",
                [(f"many.case_{i:06d}",
                  f"{gtest} --gtest_filter=many.case_{i:06d} --gtest_also_run_disabled_tests")
                 for i in range(count)])
            commands.append(("ctest", f"exec ctest --test-dir {ctest_dir} -j {n} -Q"))
        medians = self.rounds(commands, env, runs=max(2, self.args.runs // 2), shell=True,
                              output=str(self.scratch / "isolation.txt"))
        if gtest:
            self.ratio_row(f"{what} / ctest -j {n} over GoogleTest's discovered tests, a process "
                           "per case", medians, "isolated", "ctest", target=0.25)
        else:
            self.notes.append("GoogleTest was not found by the build: the isolation row against "
                              "ctest is left out.")
        self.ratio_row(f"{what} / the same cases in the suite's process", medians, "isolated",
                       "in_process")
        # One case's child as the run starts it (the request set as the parent sets it) against
        # the suite started for that case alone, as CTest starts it.
        request = "VERDICT_INTERNAL_ISOLATED_RUN='0123456789abcdef 0 case_000000'"
        medians = self.rounds([("child", f"{request} exec {suite}"),
                               ("exact", f"exec {suite} --exact case_000000")], env, shell=True)
        self.ratio_row("one isolated case's child / the suite started with --exact for that case",
                       medians, "child", "exact", target=1.2)
        medians = self.rounds([("isolated", f"VERDICT_ISOLATE=1 exec {suite} --exact case_000000"),
                               ("exact", f"exec {suite} --exact case_000000")], env, shell=True)
        self.ratio_row("the suite with --exact for one case, isolated / in its process (two starts "
                       "against one)", medians, "isolated", "exact")

    def intake(self):
        suite = self.program("new_alarm_intake")
        quill = self.program("quill")
        env = {"TMPDIR": str(self.scratch)}
        medians = self.rounds([("whole", suite),
                               ("one", f"{suite} --exact stdin_body_accepted")], env)
        self.ratio_row("intake suite, 3 cases / the one case stdin_body_accepted", medians, "whole",
                       "one", target=1.3)
        # The stand-in alone, given what the case gives it: a prepared home, the same arguments
        # and the same body on standard input, its outputs on pipes. Both commands go through
        # the shell here (hyperfine subtracts the shell's own start), so that one can redirect.
        home = self.scratch / "home"
        subprocess.run([str(Path(__file__).with_name("prepare_home.sh")), str(home), quill],
                       check=True)
        alone = (f"HOME={home} USERPROFILE={home} SPT_HOME={home}/spt "
                 f"exec {quill} new-alarm test-id +1h < {home}/body.txt")
        medians = self.rounds([("one", f"exec {suite} --exact stdin_body_accepted"),
                               ("alone", alone)], env, output="pipe", shell=True)
        self.ratio_row("intake, the one case / the stand-in alone, started the same way", medians,
                       "one", "alone", target=1.5)
        # What any suite costs before its first case: the same program listing its cases.
        medians = self.rounds([("one", f"{suite} --exact stdin_body_accepted"),
                               ("listing", f"{suite} --list")], env, output="pipe")
        self.ratio_row("intake, the one case / the suite only listing its cases (process start)",
                       medians, "one", "listing")
        # What the case adds beyond the suite's start and the tool's run, against what making,
        # filling and removing one home of its shape costs alone (the slope of home_floor from
        # 1 to 51 homes): all in the same rounds, through the shell as the stand-in alone is.
        floor = self.program("home_floor")
        homes = 50
        # The shell's exec leaves the making and collecting of the stand-in's process out of
        # "alone"; spawn_floor starts it from a program, with pipes, as any runner must.
        spawner = self.program("spawn_floor")
        spawned = alone.replace(f"exec {quill}", f"exec {spawner} {quill}")
        medians = self.rounds([("one", f"exec {suite} --exact stdin_body_accepted"),
                               ("listing", f"exec {suite} --list"), ("alone", alone),
                               ("spawned", spawned), ("spawner", f"exec {spawner} < {home}/body.txt"),
                               ("home_1", f"HOME_COUNT=1 exec {floor}"),
                               ("home_n", f"HOME_COUNT={homes + 1} exec {floor}")],
                              env, output="pipe", shell=True)
        added = [m["one"] - m["listing"] - m["alone"] for m in medians]
        home = [(m["home_n"] - m["home_1"]) / homes for m in medians]
        tool_run = [m["spawned"] - m["spawner"] for m in medians]
        self.row("intake, what the one case adds beyond --list and one run of the stand-in",
                 [a * 1e3 for a in added], unit="ms", digits=2)
        self.row("intake, making, filling and removing one home of the case's shape alone",
                 [h * 1e3 for h in home], unit="ms", digits=2)
        self.row("intake, what the case adds beyond those and its home (0.9 ms before)",
                 [(a - h) * 1e3 for a, h in zip(added, home)], unit="ms", digits=2, target=0.45)
        self.row("intake, the stand-in started from a program (posix_spawn, three pipes, wait) "
                 "beyond the stand-in alone",
                 [(t - m["alone"]) * 1e3 for t, m in zip(tool_run, medians)], unit="ms",
                 digits=2)
        self.row("intake, what the case adds beyond --list, the stand-in started from a program "
                 "and its home",
                 [(m["one"] - m["listing"] - t - h) * 1e3
                  for m, t, h in zip(medians, tool_run, home)], unit="ms", digits=2,
                 target=0.45)
        self.notes.append("The stand-in alone runs in a home made once by bench/prepare_home.sh "
                          "(.claude/settings.json, .claude/LIVE_AGENT_IDS.json, spt/).")

    def capture(self):
        suite = self.program("capture_suite")
        commands = [("captured", f"{suite} -q --exact writes_in_pieces"),
                    ("floor", f"{suite} -q --exact copies_into_fresh_memory")]
        size = 256 * MIB
        env = {"CAPTURE_BYTES": str(size), "CAPTURE_PIECE": "64"}
        medians = self.rounds(commands, env)
        self.ratio_row("capture of 256 MiB in 64 B writes / one pass over fresh memory in 64 B "
                       "copies", medians, "captured", "floor", target=1.5)
        self.row("capture throughput, 64 B writes (whole process)",
                 [size / MIB / m["captured"] for m in medians], target=1024, unit="MiB/s",
                 at_most=False)
        self.row("fresh-memory floor throughput, 64 B copies (whole process)",
                 [size / MIB / m["floor"] for m in medians], unit="MiB/s")
        peaks = [peak_rss(suite, ["-q", "--exact", "writes_in_pieces"], env)
                 for _ in range(max(1, self.args.rounds // 2))]
        self.row("capture peak memory / bytes captured", [p / size for p in peaks], target=1.15,
                 absolute=f"{statistics.median(peaks) / MIB:.0f} MiB, {size // MIB} MiB")
        writes = 20_000_000
        env = {"CAPTURE_BYTES": str(writes * 12), "CAPTURE_PIECE": "12"}
        medians = self.rounds(commands + [
            ("stream", f"{suite} -q --exact writes_through_a_bare_stream")], env)
        self.ratio_row("capture of 20M writes of 12 B / one pass over fresh memory in 12 B copies",
                       medians, "captured", "floor", target=2)
        self.ratio_row("the same writes through a bare std::ostream that only copies / one pass "
                       "over fresh memory in 12 B copies (the floor for capture through a stream)",
                       medians, "stream", "floor")
        self.ratio_row("capture of 20M writes of 12 B / the same writes through that bare stream",
                       medians, "captured", "stream")
        self.row("capture throughput, 12 B writes (whole process)",
                 [writes * 12 / MIB / m["captured"] for m in medians], unit="MiB/s")

    def kept(self):
        """--show-output of 200 cases printing 1 MiB each, to a file: the report writes what it
        kept; GoogleTest's cases write the same bytes straight to the same file."""
        count, size = 200, MIB
        env = {"MANY_CASES_COUNT": str(count), "MANY_CASES_PRINT_BYTES": str(size)}
        report = str(self.scratch / "kept.txt")
        commands = [("runner", f"{self.program('many_cases')} -q --show-output")]
        gtest = self.program("gtest_cases")
        if gtest:
            commands.append(("gtest", gtest))
        medians = self.rounds(commands, env, output=report)
        if gtest:
            self.row("--show-output, 200 cases × 1 MiB kept and printed to a file / GoogleTest's "
                     "cases writing the same bytes straight", [m["runner"] / m["gtest"]
                                                                for m in medians],
                     target=2, absolute=medians_of(medians, "runner", "gtest"))
        peaks = [peak_rss(self.program("many_cases"), ["-q", "--show-output"], env, output=report)
                 for _ in range(max(1, self.args.rounds // 2))]
        self.row("--show-output, 200 cases × 1 MiB: peak memory / bytes kept",
                 [p / (count * size) for p in peaks], target=1.2,
                 absolute=f"{statistics.median(peaks) / MIB:.0f} MiB, {count * size // MIB} MiB")

    def printing(self):
        lines = 20_000_000
        env = {"PRINT_LINES": str(lines)}
        suite = self.program("capture_suite")
        medians = self.rounds([("runner", f"{suite} -q --no-capture --exact prints_lines"),
                               ("plain", self.program("plain_print"))], env)
        self.ratio_row("20M short lines through std::cout, one case with --no-capture / a plain "
                       "program, both to /dev/null", medians, "runner", "plain", target=1.5)

    def scale(self):
        program = self.program("many_cases")
        # --quick: the same rows at a tenth of the sizes, so that the smoke test stays short.
        sizes = [10_000, 100_000, 1_000_000]
        if self.args.quick:
            sizes = [n // 10 for n in sizes]
        small, middle, large = sizes
        sink = self.scratch / "scale.txt"
        formats = {
            "-q": (["-q"], min(self.args.rounds, 3)),
            "--format json": (["-Z", "unstable-options", "--format", "json"],
                              min(self.args.rounds, 2)),
        }
        for label, (flags, rounds) in formats.items():
            per_round = []
            for index in range(rounds):
                ordered = sizes if index % 2 == 0 else list(reversed(sizes))
                medians = {}
                for n in ordered:
                    # One run of a large size is a minute, and already long beside its noise.
                    runs = min(self.args.runs, 3) if n <= small else 1
                    medians.update(self.hyperfine(
                        [(str(n), f"{program} {' '.join(flags)}")],
                        {"MANY_CASES_COUNT": str(n), "VERDICT_UNSTABLE": "1"}, runs,
                        output=str(sink), warmup=1 if n <= small else 0))
                per_round.append(medians)
            self.row(f"{label}: time per case at {count_label(large)} / at {count_label(middle)}",
                     [(m[str(large)] / large) / (m[str(middle)] / middle) for m in per_round],
                     target=1.1)
            for n in sizes:
                self.row(f"{label}: wall time per case at {count_label(n)}",
                         [m[str(n)] / n * 1e6 for m in per_round], unit="µs", digits=1,
                         absolute=medians_of(per_round, str(n)))
        # Peak memory is the same from run to run within a few pages: one run of each size.
        env = {"VERDICT_UNSTABLE": "1"}
        peaks = {n: peak_rss(program, ["-q"], dict(env, MANY_CASES_COUNT=str(n)), output=sink)
                 for n in sizes}
        self.row(f"-q: peak memory per case at {count_label(large)}, "
                 f"(peak at {count_label(large)} − peak at {count_label(small)}) ÷ "
                 f"{large - small:,} cases", [(peaks[large] - peaks[small]) / (large - small) / 1e3],
                 target=0.5, unit="kB", digits=2,
                 absolute=", ".join(f"{peaks[n] / MIB:.0f} MiB" for n in (large, small)))
        self.row(f"-q: peak memory growth per case, {count_label(middle)} → {count_label(large)} "
                 f"/ {count_label(small)} → {count_label(middle)}",
                 [((peaks[large] - peaks[middle]) / (large - middle)) /
                  ((peaks[middle] - peaks[small]) / (middle - small))], target=1.15)
        # The documents at the largest size: JUnit's sets its cases aside as they end, so like
        # the JSON lines it keeps memory flat; one run each.
        record = {"XML_OUTPUT_FILE": str(self.scratch / "record.xml")}
        for label, flags, extra in (
                ("--format junit", ["-Z", "unstable-options", "--format", "junit"], {}),
                ("--format json", ["-Z", "unstable-options", "--format", "json"], {}),
                ("-q with the build engines' record (XML_OUTPUT_FILE)", ["-q"], record)):
            peak = peak_rss(program, flags, dict(env, MANY_CASES_COUNT=str(large), **extra),
                            output=sink)
            self.row(f"{label}: peak memory at {count_label(large)} / the same run with -q",
                     [peak / peaks[large]], target=None if "json" in label else 1.1,
                     absolute=f"{peak / MIB:.0f} MiB, {peaks[large] / MIB:.0f} MiB")
        # Cases each printing their name 8 times, 96 bytes: a passing case's output is dropped
        # unless a report shows it (--show-output), so only then does it grow memory. The suite
        # holds no copy of it, so all of the growth is the runner's.
        for label, flags in (("-q", ["-q"]), ("-q --show-output", ["-q", "--show-output"])):
            base = peaks[middle] if label == "-q" else peak_rss(
                program, flags, {"MANY_CASES_COUNT": str(middle)}, output=sink)
            printing = peak_rss(program, flags, {"MANY_CASES_COUNT": str(middle),
                                                 "MANY_CASES_NAME_LINES": "8"}, output=sink)
            self.row(f"{label}: peak memory per byte passing cases print "
                     f"({count_label(middle)} cases × 96 B)",
                     [(printing - base) / (middle * 96)],
                     absolute=f"{printing / MIB:.0f} MiB, {base / MIB:.0f} MiB")

    def flood(self):
        """A tool writing 1 GiB to standard error: the suite's memory stays bounded by the output
        limit, and so does the failure text it reports."""
        suite = self.program("new_alarm_intake")
        limit = 64 * MIB
        tool = self.scratch / "flooding-quill"
        tool.write_text("#!/bin/sh\nhead -c 1073741824 /dev/zero >&2\nexit 1\n")
        tool.chmod(0o755)
        env = {"TMPDIR": str(self.scratch), "VERDICT_CHILD_OUTPUT_LIMIT": str(limit)}
        arguments = ["--exact", "stdin_body_accepted"]
        report = self.scratch / "flood.txt"
        base = peak_rss(suite, arguments, env, output=report)
        flooded = peak_rss(suite, arguments, dict(env, VERDICT_TOOL_quill=str(tool)),
                           output=report, check=False)
        self.row("1 GiB on the tool's standard error: peak memory beyond an ordinary run / "
                 "VERDICT_CHILD_OUTPUT_LIMIT", [(flooded - base) / limit], target=4,
                 absolute=f"{flooded / MIB:.0f} MiB, {base / MIB:.0f} MiB; limit 64 MiB")
        self.row("the same: the report holding its failure text / VERDICT_CHILD_OUTPUT_LIMIT",
                 [report.stat().st_size / limit], target=2,
                 absolute=f"{report.stat().st_size / MIB:.1f} MiB")

    def micro(self):
        micro = self.program("micro")
        print()
        print("Micro-benchmarks (`micro --bench`, the runner's own benchmark cases):")
        print()
        ran = subprocess.run([micro, "--bench"], check=True, capture_output=True, text=True)
        for line in ran.stdout.splitlines():
            if line.startswith("test "):
                print("    " + line)


def peak_rss(program, arguments, env, output=None, check=True):
    """The peak resident memory in bytes of one run, as GNU time tells it."""
    full_env = dict(os.environ)
    full_env.update(env)
    sink = open(output, "w") if output else subprocess.DEVNULL
    try:
        ran = subprocess.run(["/usr/bin/time", "-v", program, *arguments], env=full_env,
                             stdout=sink, stderr=subprocess.PIPE, text=True, check=check)
    finally:
        if output:
            sink.close()
    found = re.search(r"Maximum resident set size \(kbytes\): (\d+)", ran.stderr)
    return int(found.group(1)) * 1024


def count_label(n):
    """10k, 1M: a case count as the rows name it."""
    return f"{n // 1_000_000}M" if n % 1_000_000 == 0 else f"{n // 1000}k"


def load_average():
    return Path("/proc/loadavg").read_text().split()[0]


def cpu_model():
    for line in Path("/proc/cpuinfo").read_text().splitlines():
        if line.startswith("model name"):
            return line.split(":", 1)[1].strip()
    return "unknown processor"


def main():
    args = parse_args()
    for tool in ("hyperfine", "/usr/bin/time", "ctest", "cmake"):
        if shutil.which(tool) is None:
            sys.exit(f"compare.py: {tool} is needed (Debian: apt-get install hyperfine time cmake)")
    chosen = [s for s in args.only.split(",") if s] or SECTIONS
    unknown = [s for s in chosen if s not in SECTIONS]
    if unknown:
        sys.exit(f"compare.py: no section {', '.join(unknown)}; the sections: "
                 f"{', '.join(SECTIONS)}")
    bench = Bench(args)
    try:
        for section in chosen:
            load = load_average()
            print(f"measuring: {section} (load average {load})", file=sys.stderr, flush=True)
            bench.section_loads.append(f"{section} {load}")
            getattr(bench, section)()
        bench.print_table()
        if not args.no_micro and not args.only:
            bench.micro()
    finally:
        shutil.rmtree(bench.scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
