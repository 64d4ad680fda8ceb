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


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", type=Path, help="the Release build directory")
    parser.add_argument("--rounds", type=int, default=5, help="A/B rounds per comparison")
    parser.add_argument("--runs", type=int, default=5, help="runs of each command per round")
    parser.add_argument("--quick", action="store_true", help="2 rounds of 2 runs: a smoke test")
    parser.add_argument("--no-micro", action="store_true", help="skip the micro-benchmarks")
    parser.add_argument("--only", default="", help="comma-separated sections to run "
                        "(trivial,work,intake,capture,scale,flood)")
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

    def row(self, what, values, target=None, unit="x", at_most=True, absolute=""):
        """A table row from per-round values: their median and range, and the target;
        `absolute` shows what the ratio is made of."""
        median = statistics.median(values)
        fmt = (lambda v: f"{v:.2f}") if unit == "x" else (lambda v: f"{v:,.0f}")
        figure = f"{fmt(median)}{'' if unit == 'x' else ' ' + unit}"
        spread = f"{fmt(min(values))}–{fmt(max(values))}"
        if target is None:
            verdict = ""
            goal = ""
        else:
            met = median <= target if at_most else median >= target
            goal = f"{'≤' if at_most else '≥'} {target:g}{'' if unit == 'x' else ' ' + unit}"
            verdict = "met" if met else "**not met**"
        self.rows.append((what, absolute, figure, spread, goal, verdict))

    def print_table(self):
        print()
        print(f"Machine: {self.workers} processors, {cpu_model()}; "
              f"{self.args.rounds} rounds of {self.args.runs} runs; load average "
              f"{self.load_at_start} at the start, {load_average()} at the end")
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
        env = {"MANY_CASES_COUNT": "10000", "MANY_CASES_WORK_US": "0"}
        report = self.scratch / "pretty.txt"
        medians = self.rounds([("runner", self.program("many_cases")),
                               ("bare", self.program("bare_threads"))], env, output=str(report))
        self.row("10,000 trivial cases, pretty report to a file / bare threads",
                 [m["runner"] / m["bare"] for m in medians], target=1.25,
                 absolute=medians_of(medians, "runner", "bare"))
        per_case = [m["bare"] / 10000 * 1e6 for m in medians]
        self.notes.append(f"Bare thread floor: {statistics.median(per_case):.1f} µs per thread "
                          f"(create, name, join; {self.workers} in flight).")

    def work(self):
        count, work_us = 1000, 1000
        env = {"MANY_CASES_COUNT": str(count), "MANY_CASES_WORK_US": str(work_us)}
        commands = [("runner", self.program("many_cases")), ("bare", self.program("bare_threads"))]
        gtest = self.program("gtest_cases")
        if gtest:
            commands.append(("gtest", gtest))
        ctest_dir = self.ctest_project(count)
        commands.append(("ctest", f"ctest --test-dir {ctest_dir} -j {self.workers} -Q"))
        medians = self.rounds(commands, env, runs=max(2, self.args.runs // 2),
                              output=str(self.scratch / "work.txt"))
        ideal = count * work_us / 1e6 / self.workers
        self.row("1,000 cases × 1 ms CPU / bare threads doing the same",
                 [m["runner"] / m["bare"] for m in medians], target=1.1,
                 absolute=medians_of(medians, "runner", "bare"))
        self.row(f"1,000 cases × 1 ms CPU / ideal (work ÷ {self.workers} workers)",
                 [m["runner"] / ideal for m in medians],
                 absolute=f"{medians_of(medians, 'runner')}, {ms(ideal)}")
        self.row("bare threads doing the same / ideal", [m["bare"] / ideal for m in medians],
                 absolute=f"{medians_of(medians, 'bare')}, {ms(ideal)}")
        if gtest:
            self.row("1,000 cases × 1 ms CPU / GoogleTest, one process",
                     [m["runner"] / m["gtest"] for m in medians],
                     absolute=medians_of(medians, "runner", "gtest"))
        else:
            self.notes.append("GoogleTest was not found by the build: its row is left out.")
        self.row(f"1,000 cases × 1 ms CPU / ctest -j {self.workers}, one process per case",
                 [m["runner"] / m["ctest"] for m in medians],
                 absolute=medians_of(medians, "runner", "ctest"))

    def ctest_project(self, count):
        """A CTest project running each case of many_cases as a process of its own."""
        source = self.scratch / "ctest-project"
        source.mkdir(exist_ok=True)
        program = self.program("many_cases")
        lines = ["cmake_minimum_required(VERSION 3.25)", "project(many_cases_ctest NONE)",
                 "enable_testing()"]
        lines += [f"add_test(NAME case_{i:06d} COMMAND {program} --exact case_{i:06d})"
                  for i in range(count)]
        (source / "CMakeLists.txt").write_text("\n".join(lines) + "\n")
        build = source / "build"
        subprocess.run(["cmake", "-S", str(source), "-B", str(build)], check=True,
                       stdout=subprocess.DEVNULL)
        return build

    def intake(self):
        suite = self.program("new_alarm_intake")
        quill = self.program("quill")
        env = {"TMPDIR": str(self.scratch)}
        medians = self.rounds([("whole", suite),
                               ("one", f"{suite} --exact stdin_body_accepted")], env)
        self.row("intake suite, 3 cases / the one case stdin_body_accepted",
                 [m["whole"] / m["one"] for m in medians], target=1.3,
                 absolute=medians_of(medians, "whole", "one"))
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
        self.row("intake, the one case / the stand-in alone, started the same way",
                 [m["one"] / m["alone"] for m in medians], target=2,
                 absolute=medians_of(medians, "one", "alone"))
        # What any suite costs before its first case: the same program listing its cases.
        medians = self.rounds([("one", f"{suite} --exact stdin_body_accepted"),
                               ("listing", f"{suite} --list")], env, output="pipe")
        self.row("intake, the one case / the suite only listing its cases (process start)",
                 [m["one"] / m["listing"] for m in medians],
                 absolute=medians_of(medians, "one", "listing"))
        self.notes.append("The stand-in alone runs in a home made once by bench/prepare_home.sh "
                          "(.claude/settings.json, .claude/LIVE_AGENT_IDS.json, spt/).")

    def capture(self):
        suite = self.program("capture_suite")
        size = 256 * MIB
        env = {"CAPTURE_BYTES": str(size), "CAPTURE_PIECE": "64"}
        medians = self.rounds([("captured", f"{suite} -q --exact writes_in_pieces"),
                               ("uncaptured", f"{suite} -q --nocapture --exact writes_in_pieces"),
                               ("floor", f"{suite} -q --exact fills_fresh_memory")], env)
        self.row("capture of 256 MiB in 64 B pieces / the same writes uncaptured to /dev/null",
                 [m["captured"] / m["uncaptured"] for m in medians],
                 absolute=medians_of(medians, "captured", "uncaptured"))
        self.row("capture of 256 MiB in 64 B pieces / storing it once in fresh memory",
                 [m["captured"] / m["floor"] for m in medians],
                 absolute=medians_of(medians, "captured", "floor"))
        self.row("capture throughput (whole process)",
                 [size / MIB / m["captured"] for m in medians], target=1024, unit="MiB/s",
                 at_most=False)
        self.row("fresh-memory floor throughput (whole process)",
                 [size / MIB / m["floor"] for m in medians], unit="MiB/s")
        peaks = [peak_rss(suite, ["-q", "--exact", "writes_in_pieces"], env)
                 for _ in range(max(1, self.args.rounds // 2))]
        self.row("capture peak memory / bytes captured", [p / size for p in peaks], target=1.15,
                 absolute=f"{statistics.median(peaks) / MIB:.0f} MiB, {size // MIB} MiB")

    def scale(self):
        program = self.program("many_cases")
        sizes = [25000, 50000, 100000]
        formats = {
            "-q": ["-q"],
            "--format json": ["-Z", "unstable-options", "--format", "json"],
        }
        for label, flags in formats.items():
            commands = [(str(n), f"env MANY_CASES_COUNT={n} VERDICT_UNSTABLE=1 {program} "
                                 + " ".join(flags)) for n in sizes]
            medians = self.rounds(commands, {}, runs=1, warmup=0,
                                  output=str(self.scratch / "scale.txt"))
            for n in sizes[1:]:
                self.row(f"{label}: time per case at {n // 1000}k / at 25k",
                         [(m[str(n)] / n) / (m["25000"] / 25000) for m in medians], target=1.15)
            self.row(f"{label}: wall time per case at 100k",
                     [m["100000"] / 100000 * 1e6 for m in medians], unit="µs",
                     absolute=medians_of(medians, "100000"))
            env = {"VERDICT_UNSTABLE": "1"}
            peaks = {n: peak_rss(program, flags, dict(env, MANY_CASES_COUNT=str(n)),
                                 output=self.scratch / "scale.txt") for n in sizes}
            self.row(f"{label}: peak memory growth per case, 25k → 100k",
                     [(peaks[100000] - peaks[25000]) / 75000], unit="bytes",
                     absolute=", ".join(f"{peaks[n] / MIB:.0f} MiB" for n in (100000, 25000)))
            self.row(f"{label}: peak memory growth per case, 50k → 100k / 25k → 50k",
                     [((peaks[100000] - peaks[50000]) / 50000) /
                      ((peaks[50000] - peaks[25000]) / 25000)], target=1.15)
        # Output grows memory in proportion: 100k cases each printing its name 8 times, 96 bytes
        # (the suite holds no copy of them, so all of the growth is the runner's).
        sink = self.scratch / "scale.txt"
        base = peak_rss(program, ["-q"], {"MANY_CASES_COUNT": "100000"}, output=sink)
        printing = peak_rss(program, ["-q"], {"MANY_CASES_COUNT": "100000",
                                              "MANY_CASES_NAME_LINES": "8"}, output=sink)
        self.row("-q: peak memory per byte captured (100k cases × 96 B)",
                 [(printing - base) / (100000 * 96)],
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
    bench = Bench(args)
    sections = ["trivial", "work", "intake", "capture", "scale", "flood"]
    chosen = [s for s in args.only.split(",") if s] or sections
    try:
        for section in chosen:
            print(f"measuring: {section}", file=sys.stderr, flush=True)
            getattr(bench, section)()
        bench.print_table()
        if not args.no_micro and not args.only:
            bench.micro()
    finally:
        shutil.rmtree(bench.scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
