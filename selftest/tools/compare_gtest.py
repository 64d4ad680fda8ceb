"""Compares GoogleTest's samples and tests built against GoogleTest with the same sources built
against the GoogleTest front.

    compare_gtest.py COMPARED WORK_DIR

COMPARED is what selftest/gtest_compare writes: a first line "front<TAB>verdict" ("front<TAB>GTest"
while the package exports no front), then a line "NAME<TAB>SOURCE<TAB>GOOGLETEST<TAB>FRONT" for
each pair of programs. Both programs of a pair must list the same with --gtest_list_tests, byte
for byte, and, run with --gtest_output=xml:PATH (written under WORK_DIR), end with the same exit
status and give the same cases in their XML documents with the same outcome each; and so again
as the second of three shards (GTEST_TOTAL_SHARDS, GTEST_SHARD_INDEX), the cases in the same
order. Each difference is printed with the source, the case and what each side said; the exit
status is 1 if there is any."""

import difflib
import os
import re
import signal
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

# A program that runs longer than this is taken to hang.
TIME_LIMIT_SECONDS = 300

# Settings an outer harness may have set that would change what the programs do.
HARNESS_SETTINGS = ("XML_OUTPUT_FILE", "TEST_PREMATURE_EXIT_FILE", "TESTBRIDGE_TEST_ONLY",
                    "TEST_TOTAL_SHARDS", "TEST_SHARD_INDEX", "TEST_SHARD_STATUS_FILE")

# GoogleTest's own main says so first; it names that main's source, not a case.
MAIN_BANNER = b"Running main() from "

# A parameter that is a pointer is listed as its address, which differs from run to run.
PARAMETER_ADDRESS = re.compile(rb"(  # GetParam\(\) = .*?)0x[0-9a-f]+")

SIDES = ("GoogleTest", "the front")


# Each pair also runs as one shard of several, the shards' settings added to the environment.
SHARD = {"GTEST_TOTAL_SHARDS": "3", "GTEST_SHARD_INDEX": "1"}


def environment(added=None):
    kept = {name: value for name, value in os.environ.items()
            if not name.startswith("GTEST_") and name not in HARNESS_SETTINGS}
    kept.update(added or {})
    return kept


def run(program, arguments, added=None):
    """Returns (exit status, standard output), or (description, b"") when it did not end."""
    try:
        # A group of its own, so that what it started goes with it at the time limit.
        process = subprocess.Popen([program] + arguments, stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL,
                                   env=environment(added), start_new_session=True)
    except OSError as error:
        return f"no start ({error})", b""
    try:
        output, _ = process.communicate(timeout=TIME_LIMIT_SECONDS)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        process.communicate()
        return f"no end within {TIME_LIMIT_SECONDS} s", b""
    return process.returncode, output


def listing(output):
    if output.startswith(MAIN_BANNER):
        output = output[output.find(b"\n") + 1:] if b"\n" in output else b""
    return PARAMETER_ADDRESS.sub(rb"\g<1>0x(address)", output)


def outcome(case):
    if case.get("status") == "notrun" or case.get("result") == "suppressed":
        return "not run"
    if case.find("failure") is not None:
        return "failed"
    if case.get("result") == "skipped" or case.find("skipped") is not None:
        return "skipped"
    return "passed"


def outcomes(path):
    """Returns {SUITE.NAME: outcome} from the XML document at path, or a description of why not."""
    try:
        root = ElementTree.parse(path).getroot()
    except FileNotFoundError:
        return "no XML document"
    except ElementTree.ParseError as error:
        return f"an XML document that is not well-formed ({error})"
    return {f"{case.get('classname')}.{case.get('name')}": outcome(case)
            for case in root.iter("testcase")}


def documented(name, programs, work_dir, added, where, differences):
    """Runs both programs with the XML document (`added` in their environment) and adds to
    differences where their statuses and documents' cases differ; returns (cases, statuses)."""
    documents = [os.path.join(work_dir, f"{name}{'.shard' if added else ''}.{side}.xml")
                 for side in ("gtest", "front")]
    statuses = []
    for program, document in zip(programs, documents):
        if os.path.exists(document):
            os.remove(document)
        statuses.append(run(program, [f"--gtest_output=xml:{document}"], added)[0])
    if statuses[0] != statuses[1]:
        differences.append(
            f"exit status {statuses[0]} on GoogleTest, {statuses[1]} on the front{where}")

    results = [outcomes(document) for document in documents]
    for side, result, document in zip(SIDES, results, documents):
        if isinstance(result, str):
            differences.append(f"{side} wrote {result} to {document}{where}")
    if all(isinstance(result, dict) for result in results):
        for case in sorted(set(results[0]) | set(results[1])):
            said = [result.get(case, "not in the document") for result in results]
            if said[0] != said[1]:
                differences.append(
                    f"case {case}: {said[0]} on GoogleTest, {said[1]} on the front{where}")
        if added and set(results[0]) == set(results[1]) and list(results[0]) != list(results[1]):
            differences.append(f"the cases are in another order{where}: "
                               f"{list(results[0])} on GoogleTest, {list(results[1])} on the front")
    return results, statuses


def compare(name, source, programs, work_dir):
    differences = []

    listed = [run(program, ["--gtest_list_tests"]) for program in programs]
    if listed[0][0] != listed[1][0]:
        differences.append(f"--gtest_list_tests: exit status {listed[0][0]} on GoogleTest, "
                           f"{listed[1][0]} on the front")
    lists = [listing(output) for _, output in listed]
    if lists[0] != lists[1]:
        texts = [text.decode("utf-8", "backslashreplace").splitlines(keepends=True)
                 for text in lists]
        differences.append("--gtest_list_tests prints differently:\n" + "".join(
            difflib.unified_diff(texts[0], texts[1], "GoogleTest", "the front")).rstrip("\n"))

    results, statuses = documented(name, programs, work_dir, {}, "", differences)
    documented(name, programs, work_dir, SHARD, " in shard 2 of 3", differences)
    if differences:
        for difference in differences:
            print(f"{source}: {difference}")
        return False
    cases = f"{len(results[0])} case" + ("" if len(results[0]) == 1 else "s")
    print(f"{source}: the same listing, the same {cases} and outcomes (and the same in a shard), "
          f"exit status {statuses[0]}")
    return True


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: compare_gtest.py COMPARED WORK_DIR")
    with open(sys.argv[1], encoding="utf-8") as compared:
        lines = compared.read().splitlines()
    work_dir = sys.argv[2]
    os.makedirs(work_dir, exist_ok=True)
    if lines[0] != "front\tverdict":
        print("the installed package exports no verdict::gtest_main: the front's side of each "
              "pair is built against GoogleTest too")
    same = True
    for line in lines[1:]:
        name, source, real, front = line.split("\t")
        same = compare(name, source, (real, front), work_dir) and same
    sys.exit(0 if same else 1)


main()
