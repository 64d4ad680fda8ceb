#!/usr/bin/env python3
"""The compile time of a suite on the runner against the same suite on doctest.

Generates one suite for each framework: 200 cases in 5 files, each case 4 checks (three
non-fatal comparisons and a fatal one, on integers and on text), plus the same suite with one
case a file, and a file that only includes the framework's header. Both are CMake projects built
with g++ in Debug with -std=c++20; the runner's comes from the installed package, doctest's from
Debian's doctest-dev, its `main` in a file of its own as doctest asks.

Every figure is processor time (user + system) of the compiler and linker processes, which a
busy machine inflates less than wall time. A round times each command for both frameworks (the
next round in the other order); its ratio is median(runner) / median(doctest), and a row gives
the median of the rounds' ratios and their range, as bench/run.sh does. With valgrind installed,
the header alone is also counted in instructions the compiler executes, which no load moves.
"""

import argparse
import concurrent.futures
import json
import os
import platform
import re
import resource
import shlex
import shutil
import statistics
import subprocess
import sys
from pathlib import Path

FILES = 5
CASES_PER_FILE = 40
SMALL_CASES_PER_FILE = 1

FRAMEWORKS = {
    "verdict": {
        "include": "#include <verdict/verdict.hpp>",
        "case": "VERDICT_TEST",
        "check_eq": "VERDICT_CHECK_EQ",
        "check_lt": "VERDICT_CHECK_LT",
        "assert_ne": "VERDICT_ASSERT_NE",
        "cmake": [
            "find_package(verdict 1.0 REQUIRED)",
            "set(headers verdict::runner)",
            "set(entry verdict::main)",
            "set(entry_sources)",
        ],
    },
    "doctest": {
        "include": "#include <doctest/doctest.h>",
        "case": "TEST_CASE",
        "check_eq": "CHECK_EQ",
        "check_lt": "CHECK_LT",
        "assert_ne": "REQUIRE_NE",
        "cmake": [
            "find_package(doctest REQUIRED)",
            "set(headers doctest::doctest)",
            "set(entry doctest::doctest)",
            "set(entry_sources main.cpp)",
        ],
    },
}


def case_text(framework, part, index):
    f = FRAMEWORKS[framework]
    value = part * 100 + index
    return (
        f'{f["case"]}("part{part}::case_{index:03}") {{\n'
        f"    int const value = {value};\n"
        f'    {f["check_eq"]}(value % 100, {index});\n'
        f'    {f["check_lt"]}(value, 1000);\n'
        f'    {f["assert_ne"]}(value, 0);\n'
        f'    {f["check_eq"]}(std::to_string(value), "{value}");\n'
        "}\n"
    )


def source_text(framework, part, cases):
    head = FRAMEWORKS[framework]["include"] + "\n\n#include <string>\n\n"
    return head + "\n".join(case_text(framework, part, i) for i in range(cases))


def generate(framework, directory):
    directory.mkdir(parents=True, exist_ok=True)
    sources = {}
    for part in range(1, FILES + 1):
        sources[f"small_{part}.cpp"] = source_text(framework, part, SMALL_CASES_PER_FILE)
        sources[f"full_{part}.cpp"] = source_text(framework, part, CASES_PER_FILE)
    sources["header.cpp"] = FRAMEWORKS[framework]["include"] + "\n"
    if framework == "doctest":
        sources["main.cpp"] = "#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN\n#include <doctest/doctest.h>\n"
        sources["header_std.cpp"] = (
            "#define DOCTEST_CONFIG_USE_STD_HEADERS\n#include <doctest/doctest.h>\n"
        )
    small = " ".join(f"small_{p}.cpp" for p in range(1, FILES + 1))
    full = " ".join(f"full_{p}.cpp" for p in range(1, FILES + 1))
    header_sources = "header.cpp header_std.cpp" if framework == "doctest" else "header.cpp"
    lines = [
        "cmake_minimum_required(VERSION 3.25)",
        f"project(compile_time_{framework} LANGUAGES CXX)",
        "set(CMAKE_CXX_STANDARD 20)",
        "set(CMAKE_CXX_STANDARD_REQUIRED ON)",
        "set(CMAKE_CXX_EXTENSIONS OFF)",
        *FRAMEWORKS[framework]["cmake"],
        f"add_library(header_only OBJECT {header_sources})",
        "target_link_libraries(header_only PRIVATE ${headers})",
        f"add_executable(small_suite ${{entry_sources}} {small})",
        "target_link_libraries(small_suite PRIVATE ${entry})",
        f"add_executable(full_suite ${{entry_sources}} {full})",
        "target_link_libraries(full_suite PRIVATE ${entry})",
    ]
    sources["CMakeLists.txt"] = "\n".join(lines) + "\n"
    for name, text in sources.items():
        path = directory / name
        if not path.exists() or path.read_text() != text:
            path.write_text(text)


def configure_and_build(source, build, prefix):
    subprocess.run(
        ["cmake", "--no-warn-unused-cli", "-S", str(source), "-B", str(build), "-G", "Ninja",
         "-DCMAKE_BUILD_TYPE=Debug", "-DCMAKE_CXX_COMPILER=g++",
         "-DCMAKE_EXPORT_COMPILE_COMMANDS=ON", f"-Dverdict_DIR={prefix}/lib/cmake/verdict"],
        check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", str(build)], check=True, stdout=subprocess.DEVNULL)


def compile_commands(build, scratch):
    """The compile command of each source, by file name, writing its object into `scratch`
    instead of the build (whose objects the rebuild is timed against)."""
    commands = {}
    for entry in json.loads((build / "compile_commands.json").read_text()):
        name = Path(entry["file"]).name
        command = shlex.split(entry["command"])
        command[command.index("-o") + 1] = str(scratch / f"{name}.o")
        commands[name] = (command, entry["directory"])
    return commands


def cpu_seconds(command, cwd):
    """Processor time of the command and every process it waited for."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run(command, cwd=cwd, check=True, stdout=subprocess.DEVNULL)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def instructions(command, cwd, scratch):
    """Instructions the command and the processes it starts execute (callgrind): a figure the
    machine's load does not move."""
    run = subprocess.run(
        ["valgrind", "--tool=callgrind", "--trace-children=yes",
         f"--callgrind-out-file={scratch}/callgrind.%p", *command],
        cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    for leftover in Path(scratch).glob("callgrind.*"):
        leftover.unlink()
    return sum(int(n.replace(",", "")) for n in re.findall(r"Collected : ([\d,]+)", run.stderr))


def object_bytes(build, names):
    total = 0
    for name in names:
        found = list(build.glob(f"CMakeFiles/*/{name}.o"))
        if len(found) != 1:
            sys.exit(f"compile_time.py: no single object for {name} in {build}")
        total += found[0].stat().st_size
    return total


class Framework:
    def __init__(self, name, work, prefix):
        self.name = name
        self.source = work / name
        self.build = work / name / "build"
        generate(name, self.source)
        configure_and_build(self.source, self.build, prefix)
        scratch = work / name / "objects"
        scratch.mkdir(exist_ok=True)
        self.commands = compile_commands(self.build, scratch)
        self.small = [f"small_{p}.cpp" for p in range(1, FILES + 1)]
        self.full = [f"full_{p}.cpp" for p in range(1, FILES + 1)]
        for suite in ("small_suite", "full_suite"):
            subprocess.run([str(self.build / suite)], check=True, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)

    def compile(self, name):
        command, directory = self.commands[name]
        return cpu_seconds(command, directory)

    def compile_all(self, names):
        return sum(self.compile(name) for name in names)

    def rebuild_one_file(self):
        (self.source / "full_3.cpp").touch()
        return cpu_seconds(["cmake", "--build", str(self.build), "--target", "full_suite"], None)

    def instructions(self, name):
        command, directory = self.commands[name]
        return instructions(command, directory, self.source / "objects")

    def object_sizes(self):
        return object_bytes(self.build, self.small), object_bytes(self.build, self.full)


def median_of(run, times):
    return statistics.median(run() for _ in range(times))


def measure(frameworks, rounds, runs):
    """Per measure and framework, the median of each round."""
    measures = {
        "header": lambda f: median_of(lambda: f.compile("header.cpp"), runs),
        "small": lambda f: median_of(lambda: f.compile_all(f.small), runs),
        "full": lambda f: median_of(lambda: f.compile_all(f.full), runs),
        "rebuild": lambda f: median_of(f.rebuild_one_file, runs),
    }
    results = {key: {f.name: [] for f in frameworks} for key in measures}
    results["header_std"] = {"doctest": []}
    doctest = next(f for f in frameworks if f.name == "doctest")
    for round_index in range(rounds):
        order = frameworks if round_index % 2 == 0 else list(reversed(frameworks))
        for key, run in measures.items():
            for framework in order:
                results[key][framework.name].append(run(framework))
        results["header_std"]["doctest"].append(
            median_of(lambda: doctest.compile("header_std.cpp"), runs))
    return results


def ratio_row(label, a, b, unit_format, target):
    ratios = [x / y for x, y in zip(a, b)]
    ratio = statistics.median(ratios)
    met = "" if target is None else ("met" if ratio <= target else "**not met**")
    target_text = "" if target is None else f"≤ {target:g}"
    return (f"| {label} | {unit_format(statistics.median(a))}, {unit_format(statistics.median(b))}"
            f" | {ratio:.2f} | {min(ratios):.2f}–{max(ratios):.2f} | {target_text} | {met} |")


def seconds(value):
    return f"{value:.2f} s" if value >= 1 else f"{value * 1000:.0f} ms"


def load_average():
    return os.getloadavg()[0]


def machine_text():
    model = "unknown processor"
    try:
        for line in Path("/proc/cpuinfo").read_text().splitlines():
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    compiler = subprocess.run(["g++", "--version"], capture_output=True, text=True).stdout
    doctest = "doctest"
    header = Path("/usr/include/doctest/doctest.h")
    if header.exists():
        parts = dict(re.findall(r"#define DOCTEST_VERSION_(MAJOR|MINOR|PATCH) (\d+)",
                                header.read_text()))
        if len(parts) == 3:
            doctest = f"doctest {parts['MAJOR']}.{parts['MINOR']}.{parts['PATCH']}"
    return f"{os.cpu_count()} processors, {model}; {compiler.splitlines()[0]}; {doctest}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--prefix", type=Path, required=True, help="the installed runner")
    parser.add_argument("--work", type=Path, required=True, help="the scratch directory")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--runs", type=int, default=5, help="runs of each command in a round")
    parser.add_argument("--quick", action="store_true",
                        help="2 rounds of 1 run and no instruction counts: a smoke test")
    args = parser.parse_args()
    if args.quick:
        args.rounds, args.runs = 2, 1
    for tool in ("cmake", "ninja", "g++"):
        if shutil.which(tool) is None:
            sys.exit(f"compile_time.py: {tool} is needed")
    if not Path("/usr/include/doctest/doctest.h").exists():
        sys.exit("compile_time.py: doctest is needed (Debian: apt-get install doctest-dev)")

    load_at_start = load_average()
    frameworks = [Framework(name, args.work.resolve(), args.prefix.resolve())
                  for name in FRAMEWORKS]
    results = measure(frameworks, args.rounds, args.runs)
    load_at_end = load_average()
    counted = None
    if shutil.which("valgrind") is not None and not args.quick:
        verdict, doctest = frameworks
        with concurrent.futures.ThreadPoolExecutor() as pool:
            counts = [pool.submit(f.instructions, name) for f, name in
                      ((verdict, "header.cpp"), (doctest, "header_std.cpp"), (doctest, "header.cpp"))]
            counted = [count.result() for count in counts]

    cases_small = FILES * SMALL_CASES_PER_FILE
    cases_full = FILES * CASES_PER_FILE
    per_case = {}
    per_case_bytes = {}
    for framework in frameworks:
        name = framework.name
        per_case[name] = [(full - small) / (cases_full - cases_small)
                          for small, full in zip(results["small"][name], results["full"][name])]
        small_bytes, full_bytes = framework.object_sizes()
        per_case_bytes[name] = (full_bytes - small_bytes) / (cases_full - cases_small)

    v, d = "verdict", "doctest"
    print(f"Machine: {machine_text()}; {args.rounds} rounds of {args.runs} runs; load average "
          f"{load_at_start:.2f} at the start, {load_at_end:.2f} at the end")
    print()
    print("| comparison (runner / doctest) | runner, doctest (medians) | ratio | range | target | |")
    print("|---|---|---|---|---|---|")
    print(ratio_row("the public header alone, a file that only includes it / doctest with "
                    "`DOCTEST_CONFIG_USE_STD_HEADERS`", results["header"][v],
                    results["header_std"][d], seconds, 1.3))
    print(ratio_row("the public header alone / doctest as it comes (it includes no standard "
                    "header)", results["header"][v], results["header"][d], seconds, None))
    if counted is not None:
        runner, with_std, as_it_comes = counted
        print(f"| the header alone in instructions the compiler executes (callgrind), against doctest "
              f"with `DOCTEST_CONFIG_USE_STD_HEADERS` and as it comes | {runner / 1e6:,.0f} M, "
              f"{with_std / 1e6:,.0f} M, {as_it_comes / 1e6:,.0f} M | {runner / with_std:.2f}, "
              f"{runner / as_it_comes:.2f} | | | |")
    print(ratio_row(f"compile time per case, the slope from {cases_small} to {cases_full} cases",
                    per_case[v], per_case[d], lambda s: f"{s * 1000:.1f} ms", 1))
    bytes_ratio = per_case_bytes[v] / per_case_bytes[d]
    met = "met" if bytes_ratio <= 1 else "**not met**"
    print(f"| object code per case, the same slope | {per_case_bytes[v] / 1000:.1f} KB, "
          f"{per_case_bytes[d] / 1000:.1f} KB | {bytes_ratio:.2f} | | ≤ 1 | {met} |")
    print(ratio_row(f"rebuilding one {CASES_PER_FILE}-case file of the {cases_full}-case suite "
                    "(compile and link)", results["rebuild"][v], results["rebuild"][d], seconds,
                    1.5))
    print()
    print(f"The {cases_full}-case suite compiles its {FILES} files in "
          f"{seconds(statistics.median(results['full'][v]))} on the runner and "
          f"{seconds(statistics.median(results['full'][d]))} on doctest (one after another; "
          f"doctest's `main` file, {seconds(frameworks[1].compile('main.cpp'))}, not counted).")
    print(f"Platform: {platform.platform()}")


if __name__ == "__main__":
    main()
