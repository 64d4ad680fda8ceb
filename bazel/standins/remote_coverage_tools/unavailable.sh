#!/bin/sh
echo "coverage tools are not part of this offline workspace" >&2
exit 1
