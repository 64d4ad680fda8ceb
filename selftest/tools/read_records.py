"""Reads JUnit documents, each a file named on the command line, with a conforming parser.

For each document, in the order named: "document ok", or "document bad REASON" for one that is
not well-formed or has no testsuite; then "suite TESTS FAILURES SKIPPED" (its testsuite's
attributes), and "case NAME OUTCOME DIGEST" for each testcase in document order, where OUTCOME
is passed, failed or skipped and DIGEST is the SHA-256 of its system-out text (- for none).
Many documents are read by one start of the interpreter."""

import hashlib
import sys
import xml.etree.ElementTree as ElementTree


def describe(path):
    try:
        root = ElementTree.parse(path).getroot()
    except (ElementTree.ParseError, OSError) as error:
        return [f"document bad {error}"]
    suite = root if root.tag == "testsuite" else root.find("testsuite")
    if suite is None:
        return ["document bad no testsuite"]
    lines = [
        "document ok",
        " ".join(["suite"] + [suite.get(name, "-") for name in ("tests", "failures", "skipped")]),
    ]
    for case in suite.iter("testcase"):
        outcome = "passed"
        if case.find("failure") is not None:
            outcome = "failed"
        elif case.find("skipped") is not None:
            outcome = "skipped"
        out = case.find("system-out")
        text = out.text if out is not None and out.text is not None else None
        digest = "-" if text is None else hashlib.sha256(text.encode("utf-8")).hexdigest()
        lines.append(f"case {case.get('name')} {outcome} {digest}")
    return lines


def main():
    for path in sys.argv[1:]:
        print("\n".join(describe(path)))


main()
