#!/usr/bin/env python3
"""Times one suite built against two runners, side by side, and prints the ratios as rows of
compare.py's table: this tree's runner / the base's, on 10,000 trivial cases and on 1,000 cases
that each start a helper thread, and on 1,000 cases of 1 ms of computing each. Called by
against_base.sh, which builds both."""

import argparse
import shutil
from pathlib import Path

import compare


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("base", help="the suite built against the base's runner")
    parser.add_argument("this", help="the suite built against this tree's runner")
    parser.add_argument("--base-name", default="main", help="what the base is, for the table")
    parser.add_argument("--rounds", type=int, default=5, help="A/B rounds per comparison")
    parser.add_argument("--runs", type=int, default=10, help="runs of each command per round")
    parser.add_argument("--target", type=float, default=1.05,
                        help="the ratio each row must stay at or below")
    args = parser.parse_args()
    args.build = Path(args.this).parent  # Bench wants a build; nothing is taken from it
    bench = compare.Bench(args)
    try:
        rows = [
            ("10,000 trivial cases, -q", {"AB_CASES": "10000", "AB_HELPER": "0", "AB_WORK_US": "0"}),
            ("1,000 cases each starting and joining a plain std::thread, -q",
             {"AB_CASES": "1000", "AB_HELPER": "1", "AB_WORK_US": "0"}),
            ("1,000 cases x 1 ms compute, -q",
             {"AB_CASES": "1000", "AB_HELPER": "0", "AB_WORK_US": "1000"}),
        ]
        for what, env in rows:
            medians = bench.rounds([("this", f"{args.this} -q"), ("base", f"{args.base} -q")],
                                   env)
            bench.row(f"{what}: this tree / {args.base_name}",
                      [m["this"] / m["base"] for m in medians], target=args.target,
                      absolute=compare.medians_of(medians, "this", "base"))
        bench.print_table()
    finally:
        shutil.rmtree(bench.scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
