"""Reads an XML document on standard input with a conforming parser and prints its elements.

One output line for each element, in document order: its depth, its tag, then a token for each
attribute in the order written, @name=value, then text=value and tail=value for the character
data inside the element before its first child and after its end tag. Values are given as their
UTF-8 bytes in hexadecimal. A document that is not well-formed ends the run with exit status 1."""

import sys
import xml.etree.ElementTree as ElementTree


def hexed(text):
    return text.encode("utf-8").hex()


def show(element, depth):
    tokens = [str(depth), element.tag]
    tokens += [f"@{name}={hexed(value)}" for name, value in element.attrib.items()]
    if element.text is not None:
        tokens.append("text=" + hexed(element.text))
    if element.tail is not None and depth > 0:
        tokens.append("tail=" + hexed(element.tail))
    print(" ".join(tokens))
    for child in element:
        show(child, depth + 1)


def main():
    try:
        root = ElementTree.fromstring(sys.stdin.buffer.read())
    except ElementTree.ParseError as error:
        sys.exit(f"not well-formed: {error}")
    show(root, 0)


main()
