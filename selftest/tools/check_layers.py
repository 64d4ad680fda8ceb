#!/usr/bin/env python3
"""Checks the runner's house rules on its includes.

A unit is a header and its source of one name (a system's file under platform/posix/ or
platform/windows/ belongs to the neutral header of its name). Among the runner's units no include
may close a loop, and a part includes only the parts below it, in the order of FLOORS, which the
README's "Inside the runner" table lists from the top. The installed headers (include/verdict/)
are the suites' interface: any part may include them. Each system is looked at apart, since its
files are never built with the other's.

The GoogleTest front (gtest/, beside runner/) is one part above run/: its files may include the
runner's parts up to run/ (and the installed headers), and no file of the runner includes it.

Usage: check_layers.py RUNNER_DIR [GTEST_DIR]
"""
import os
import re
import sys

# From the bottom up.
FLOORS = ['util', 'platform', 'settings', 'case', 'front', 'bench', 'report', 'authoring', 'run',
          'gtest', 'main', 'fixture']
SYSTEMS = ['posix', 'windows']
INCLUDE = re.compile(r'^\s*#\s*include\s+"runner/([^"]+)"', re.M)
FRONT_INCLUDE = re.compile(r'^\s*#\s*include\s+[<"]gtest/', re.M)


def unit_of(root, rel):
    unit = os.path.splitext(rel)[0]
    system = re.match(r'^platform/(posix|windows)/(.*)$', unit)
    if system and rel.endswith('.cpp') and os.path.exists(
            os.path.join(root, 'platform', system.group(2) + '.hpp')):
        return 'platform/' + system.group(2)
    return unit


def floor_of(unit):
    return FLOORS.index(unit.split('/')[0])


def edges_for(root, left_out):
    edges = {}
    for folder, _, names in os.walk(root):
        for name in names:
            if not name.endswith(('.cpp', '.hpp')):
                continue
            rel = os.path.relpath(os.path.join(folder, name), root).replace(os.sep, '/')
            if rel.startswith('include/') or rel.startswith('platform/' + left_out + '/'):
                continue
            unit = unit_of(root, rel)
            with open(os.path.join(root, rel), encoding='utf-8') as source:
                for included in INCLUDE.findall(source.read()):
                    target = unit_of(root, included)
                    if target != unit:
                        edges.setdefault(unit, {}).setdefault(target, rel)
    return edges


def front_edges(root, front):
    """The front's units, each one unit of the part gtest, with the runner's units it includes."""
    edges = {}
    for folder, _, names in os.walk(front):
        for name in names:
            if not name.endswith(('.cpp', '.hpp', '.h')):
                continue
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, front).replace(os.sep, '/')
            unit = 'gtest/' + os.path.splitext(rel)[0]
            with open(path, encoding='utf-8') as source:
                for included in INCLUDE.findall(source.read()):
                    edges.setdefault(unit, {}).setdefault(unit_of(root, included), 'gtest/' + rel)
    return edges


def loops(edges):
    """The strongly connected sets of more than one unit (Tarjan's algorithm, iteratively)."""
    index, low, on_stack, stack, found = {}, {}, set(), [], []
    counter = 0
    for start in sorted(edges):
        if start in index:
            continue
        work = [(start, iter(sorted(edges.get(start, {}))))]
        index[start] = low[start] = counter
        counter += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            unit, targets = work[-1]
            advanced = False
            for target in targets:
                if target not in index:
                    index[target] = low[target] = counter
                    counter += 1
                    stack.append(target)
                    on_stack.add(target)
                    work.append((target, iter(sorted(edges.get(target, {})))))
                    advanced = True
                    break
                if target in on_stack:
                    low[unit] = min(low[unit], index[target])
            if advanced:
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[unit])
            if low[unit] == index[unit]:
                members = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    members.append(member)
                    if member == unit:
                        break
                if len(members) > 1:
                    found.append(sorted(members))
    return found


def main():
    root = sys.argv[1]
    problems = []
    for entry in sorted(os.listdir(root)):
        if os.path.isdir(os.path.join(root, entry)):
            if entry != 'include' and entry not in FLOORS:
                problems.append(f'the folder runner/{entry}/ has no place among the floors')
        elif entry != 'CMakeLists.txt':
            problems.append(f'runner/{entry} sits in no folder of a part')
    if problems:
        print('\n'.join(problems))
        return 1
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            if name.endswith(('.cpp', '.hpp')):
                with open(path, encoding='utf-8') as source:
                    if FRONT_INCLUDE.search(source.read()):
                        rel = os.path.relpath(path, root).replace(os.sep, '/')
                        problems.append(f'runner/{rel} includes the GoogleTest front')
    for system in SYSTEMS:
        left_out = [other for other in SYSTEMS if other != system][0]
        edges = edges_for(root, left_out)
        if len(sys.argv) > 2:
            edges.update(front_edges(root, sys.argv[2]))
        for members in loops(edges):
            problems.append(f'{system}: an include loop among ' + ', '.join(members))
        for unit, targets in sorted(edges.items()):
            for target, rel in sorted(targets.items()):
                if floor_of(target) > floor_of(unit):
                    shown = rel if rel.startswith('gtest/') else 'runner/' + rel
                    problems.append(f'{system}: {shown} includes the higher part {target}')
    for problem in dict.fromkeys(problems):
        print(problem)
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
