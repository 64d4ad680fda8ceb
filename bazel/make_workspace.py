#!/usr/bin/env python3
"""Makes the workspace of your own that bazel/README.md describes, from its blocks as written.

    make_workspace.py README HOME PREFIX

Runs the section's first shell block from the repository's root with HOME as `~` (HOME must be
empty: the block makes the workspace there), then writes each block whose first line names a
file (`# WORKSPACE`, `// suite.cpp`) into the directory the block made. The only change to the
text is the installed prefix: `/opt/verdict` becomes PREFIX. Prints the workspace's path.
"""

import os
import pathlib
import re
import subprocess
import sys

SECTION = "## Using the installed package from a workspace of your own"
PLACEHOLDER_PREFIX = "/opt/verdict"
FENCE = re.compile(r"^```(\w*)\n(.*?)^```\n", re.MULTILINE | re.DOTALL)
NAMED = re.compile(r"^(?:#|//) ([A-Za-z0-9_.]+)\n")


class Broken(Exception):
    pass


def section(readme):
    text = readme.read_text()
    begin = text.find("\n" + SECTION + "\n")
    if begin == -1:
        raise Broken(f"{readme} has no section {SECTION!r}")
    rest = text[begin + 1:]
    end = rest.find("\n## ", len(SECTION))
    return rest if end == -1 else rest[:end + 1]


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    readme, home, prefix = (pathlib.Path(argument).resolve() for argument in sys.argv[1:])
    blocks = FENCE.findall(section(readme))
    shell = [body for language, body in blocks if language == "sh"]
    files = [(named.group(1), body) for _, body in blocks if (named := NAMED.match(body))]
    if not shell or not files:
        raise Broken(f"the section holds {len(shell)} shell blocks and {len(files)} files")
    if any(home.iterdir()):
        raise Broken(f"{home} is not empty")

    repository = readme.parent.parent
    ran = subprocess.run(["bash", "-euo", "pipefail", "-c", shell[0]], cwd=repository,
                         env=dict(os.environ, HOME=str(home)), capture_output=True, text=True)
    if ran.returncode != 0:
        raise Broken(f"the shell block failed ({ran.returncode}):\n{shell[0]}{ran.stderr}")
    made = [path for path in home.iterdir() if path.is_dir()]
    if len(made) != 1:
        raise Broken(f"the shell block should make one directory in ~, made {made}")
    workspace = made[0]

    replaced = 0
    for name, body in files:
        replaced += body.count(PLACEHOLDER_PREFIX)
        (workspace / name).write_text(body.replace(PLACEHOLDER_PREFIX, str(prefix)))
    if replaced != 1:
        raise Broken(f"the files name {PLACEHOLDER_PREFIX} {replaced} times, not once")
    print(workspace)


if __name__ == "__main__":
    try:
        main()
    except Broken as broken:
        print(f"make_workspace.py: {broken}", file=sys.stderr)
        sys.exit(1)
