"""Reads a stream of JSON lines on standard input and prints the members of each line, in order.

One output line for each input line, one token per member separated by spaces: key:kind:value,
kind being str, int, float or bool. A string's value is given as its UTF-8 bytes in hexadecimal,
so that any text comes through intact. A stream that is not UTF-8, does not end with a line
feed, or has a line that is not one flat JSON object ends the run with exit status 1."""

import json
import sys


class Members(list):
    """An object's members in the order written; duplicates are kept."""


def reject_constant(name):
    raise ValueError(name + " is not JSON")


def token(key, value):
    if isinstance(value, bool):
        return f"{key}:bool:{str(value).lower()}"
    if isinstance(value, int):
        return f"{key}:int:{value}"
    if isinstance(value, float):
        return f"{key}:float:{value!r}"
    if isinstance(value, str):
        return f"{key}:str:{value.encode('utf-8').hex()}"
    raise ValueError(f"{key} holds neither text, a number nor a flag")


def main():
    try:
        text = sys.stdin.buffer.read().decode("utf-8")
    except UnicodeDecodeError as error:
        sys.exit(f"not UTF-8: {error}")
    if not text.endswith("\n"):
        sys.exit("the stream does not end with a line feed")
    for number, line in enumerate(text[:-1].split("\n"), 1):
        try:
            members = json.loads(line, object_pairs_hook=Members, parse_constant=reject_constant)
            if not isinstance(members, Members):
                raise ValueError("not an object")
            print(" ".join(token(key, value) for key, value in members))
        except (ValueError, UnicodeEncodeError) as error:
            sys.exit(f"line {number}: {error}: {line!r}")


main()
