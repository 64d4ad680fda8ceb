#!/usr/bin/env python3
"""Reads what `bazel test` left in bazel-testlogs and checks it against the suite's own listing.

Each check prints what it found on success, and exits 1 with the reason on failure. run.sh calls
one check after each `bazel test`, since every run of a target replaces its logs.
"""

import argparse
import pathlib
import sys
import xml.etree.ElementTree as ET

SUITE_ATTRIBUTES = ("name", "tests", "failures", "errors", "skipped", "time", "timestamp", "hostname")
PREMATURE_EXIT = "test.exited_prematurely"


class CheckFailed(Exception):
    pass


def listing(path):
    """The case names of a `SUITE --list` output: `NAME: test` lines before the count."""
    names = []
    for line in pathlib.Path(path).read_text().splitlines():
        name, _, kind = line.rpartition(": ")
        if kind in ("test", "benchmark") and name:
            names.append(name)
    return names


def read_document(path, suite):
    """The runner's document for one run: its cases as (name, outcome, message) in file order.

    The suites here have only cases of the default kind, whose <testcase name> is the whole case
    name (a unit case's would be split into class and name at its last `::`)."""
    if not path.is_file():
        raise CheckFailed(f"{path}: no test.xml")
    try:
        root = ET.parse(path).getroot()
    except ET.ParseError as error:
        raise CheckFailed(f"{path}: not XML: {error}")
    suites = [root] if root.tag == "testsuite" else root.findall("testsuite")
    if root.tag not in ("testsuite", "testsuites") or len(suites) != 1:
        raise CheckFailed(f"{path}: expected one <testsuite>, found <{root.tag}> with {len(suites)}")
    element = suites[0]
    missing = [a for a in SUITE_ATTRIBUTES if a not in element.attrib]
    if missing:
        raise CheckFailed(f"{path}: <testsuite> lacks {', '.join(missing)}")
    if element.get("name") != suite:
        raise CheckFailed(f"{path}: testsuite is named {element.get('name')!r}, not {suite!r} "
                          "(when the suite writes none, Bazel writes its own, named after the "
                          "target and shard, with one <testcase> for the whole run)")
    cases = []
    for case in element.findall("testcase"):
        if not case.get("classname") or not case.get("name") or case.get("time") is None:
            raise CheckFailed(f"{path}: a <testcase> lacks classname, name or time: {case.attrib}")
        failure, skipped = case.find("failure"), case.find("skipped")
        if failure is not None:
            cases.append((case.get("name"), "failed", failure.get("message", "")))
        elif skipped is not None:
            cases.append((case.get("name"), "skipped", skipped.get("message", "")))
        else:
            cases.append((case.get("name"), "passed", ""))
    counts = {"tests": len(cases),
              "failures": sum(outcome == "failed" for _, outcome, _ in cases),
              "skipped": sum(outcome == "skipped" for _, outcome, _ in cases)}
    for attribute, count in counts.items():
        if element.get(attribute) != str(count):
            raise CheckFailed(f"{path}: {attribute}=\"{element.get(attribute)}\" but the document "
                              f"holds {count}")
    return cases


def shard_documents(testlogs, target, shards, suite):
    documents = []
    for number in range(1, shards + 1):
        directory = testlogs / target / f"shard_{number}_of_{shards}"
        documents.append((directory, read_document(directory / "test.xml", suite)))
    return documents


def ran_once(documents, expected):
    """Every expected case in exactly one shard, and nothing else."""
    seen = {}
    for directory, cases in documents:
        for name, _, _ in cases:
            if name in seen:
                raise CheckFailed(f"{name} ran in {seen[name].name} and again in {directory.name}")
            seen[name] = directory
    missing = [name for name in expected if name not in seen]
    extra = sorted(set(seen) - set(expected))
    if missing or extra:
        raise CheckFailed(f"the shards ran {len(seen)} cases for the listing's {len(expected)}; "
                          f"not run: {missing or 'none'}; not listed: {extra or 'none'}")


def describe(documents):
    for directory, cases in documents:
        shown = ", ".join(name + ("" if outcome == "passed" else f" ({outcome}: {message})")
                          for name, outcome, message in cases)
        print(f"    {directory.name}: {len(cases)} cases: {shown}")


def check_passed(args):
    documents = shard_documents(args.testlogs, args.target, args.shards, args.suite)
    expected = listing(args.listing)
    ran_once(documents, expected)
    outcomes = {name: (outcome, message) for _, cases in documents for name, outcome, message in cases}
    failed = [name for name, (outcome, _) in outcomes.items() if outcome == "failed"]
    if failed:
        raise CheckFailed(f"cases failed in a passing run: {failed}")
    for name, reason in (entry.split("=", 1) for entry in args.skipped):
        if outcomes[name] != ("skipped", reason):
            raise CheckFailed(f"{name} should be skipped with {reason!r}, was {outcomes[name]}")
    for directory, cases in documents:
        if not cases:
            raise CheckFailed(f"{directory.name} ran no case")
        if (directory / PREMATURE_EXIT).exists():
            raise CheckFailed(f"{directory.name}: {PREMATURE_EXIT} is left behind after a pass")
    describe(documents)
    print(f"ok: the {len(expected)} listed cases each ran exactly once across the "
          f"{args.shards} shards, in documents named {args.suite!r}")


def check_filtered(args):
    documents = shard_documents(args.testlogs, args.target, args.shards, args.suite)
    expected = listing(args.listing)
    everything = listing(args.full_listing)
    if not expected or len(expected) == len(everything):
        raise CheckFailed(f"the filter {args.filter!r} should select some cases, not "
                          f"{len(expected)} of {len(everything)}")
    stray = [name for name in expected if args.filter not in name]
    if stray:
        raise CheckFailed(f"the listing for {args.filter!r} holds {stray}")
    ran_once(documents, expected)
    describe(documents)
    print(f"ok: --test_filter={args.filter} ran only {', '.join(expected)} "
          f"({len(everything) - len(expected)} cases filtered out)")


def check_failed(args):
    documents = shard_documents(args.testlogs, args.target, args.shards, args.suite)
    ran_once(documents, listing(args.listing))
    failures = [(directory, name, message) for directory, cases in documents
                for name, outcome, message in cases if outcome == "failed"]
    if [(name, message) for _, name, message in failures] != [(args.case, args.message)]:
        raise CheckFailed(f"expected only {args.case} to fail with {args.message!r}, found "
                          f"{[(name, message) for _, name, message in failures]}")
    for directory, _ in documents:
        if (directory / PREMATURE_EXIT).exists():
            raise CheckFailed(f"{directory.name}: an ordinary failure left {PREMATURE_EXIT} behind")
    print(f"ok: an ordinary failure: {failures[0][0].name} failed {args.case} "
          f"(message {args.message!r}); every shard ended normally ({PREMATURE_EXIT} removed)")


def check_crashed(args):
    directory = args.testlogs / args.target
    cases = read_document(directory / "test.xml", args.suite)
    crashed = [(name, message) for name, outcome, message in cases
               if outcome == "failed" and "crashed the process" in message]
    if [name for name, _ in crashed] != [args.case]:
        raise CheckFailed(f"expected {args.case} reported as crashing the process, found {cases}")
    if not (directory / PREMATURE_EXIT).exists():
        raise CheckFailed(f"{directory.name}: no {PREMATURE_EXIT}, so the run looks like it ended "
                          "normally")
    log = (directory / "test.log").read_text(errors="replace")
    ending = [line for line in log.splitlines() if line.startswith("error: the process crashed")]
    if not ending:
        raise CheckFailed(f"{directory / 'test.log'} has no `error: the process crashed` line")
    print(f"    test.xml: {crashed[0][0]}: {crashed[0][1]}")
    print(f"    test.log: {ending[-1]}")
    print(f"    {PREMATURE_EXIT}: left behind in {directory}")
    print(f"ok: {args.target} is reported as a crash, not as an ordinary failure")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--testlogs", type=pathlib.Path, required=True)
    parser.add_argument("--target", required=True)
    parser.add_argument("--suite", required=True, help="the suite executable's name")
    parser.add_argument("--shards", type=int, default=1)
    commands = parser.add_subparsers(dest="check", required=True)
    passed = commands.add_parser("passed")
    passed.add_argument("--listing", required=True)
    passed.add_argument("--skipped", action="append", default=[], metavar="CASE=REASON")
    passed.set_defaults(run=check_passed)
    filtered = commands.add_parser("filtered")
    filtered.add_argument("--filter", required=True)
    filtered.add_argument("--listing", required=True, help="the listing under the filter")
    filtered.add_argument("--full-listing", required=True)
    filtered.set_defaults(run=check_filtered)
    failed = commands.add_parser("failed")
    failed.add_argument("--listing", required=True)
    failed.add_argument("--case", required=True)
    failed.add_argument("--message", required=True)
    failed.set_defaults(run=check_failed)
    crashed = commands.add_parser("crashed")
    crashed.add_argument("--case", required=True)
    crashed.set_defaults(run=check_crashed)
    args = parser.parse_args()
    try:
        args.run(args)
    except CheckFailed as failure:
        print(f"FAILED CHECK ({args.check}, {args.target}): {failure}", file=sys.stderr)
        sys.exit(1)


if __name__ == "__main__":
    main()
