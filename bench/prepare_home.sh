#!/bin/sh
# Makes a home for running the stand-in on its own, as an intake case makes one for each run:
# .claude/settings.json naming the tool, .claude/LIVE_AGENT_IDS.json with no agent live, and the
# state directory spt/; body.txt holds the body the case sends on standard input.
# Usage: prepare_home.sh HOME_DIR TOOL_PATH (a path without double quotes or backslashes).
set -eu
home=$1
tool=$2
mkdir -p "$home/.claude" "$home/spt"
printf '{"env":{"QUILL":"%s","LIVE":"%s live"},"hooks":{}}' "$tool" "$tool" \
    >"$home/.claude/settings.json"
printf '{"ids":[],"last_used":""}' >"$home/.claude/LIVE_AGENT_IDS.json"
printf 'stdin reminder body' >"$home/body.txt"
: >"$home/spt/alarms.jsonl"
