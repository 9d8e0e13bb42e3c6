#!/usr/bin/env python3
"""Checks that the folders of src/ point one way.

Follows every #include "..." under src/. A file may include its own folder and the folders
below it, and no file may reach itself again through what it includes. Prints every offending
include or circle and exits 1.

With --units it also lists, without failing, the units (foo.cpp with foo.h) of one folder that
use each other, such as a format table and the decoders it registers.

Usage: check_layers.py [--units] [SRC_DIR]   (default: the src/ beside this script's folder)
"""
import os
import re
import sys

# Lowest first; matches the Architecture section of README.md.
LAYERS = [
    "platform",
    "base",
    "persist",
    "engine",
    "audio",
    "effects",
    "fileout",
    "decoders",
    "player",
    "playlist",
    "ui",
    "app",
]

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".inc")


def collect(src):
    files = []
    for root, _dirs, names in os.walk(src):
        for name in names:
            if name.endswith(SOURCE_SUFFIXES):
                files.append(os.path.relpath(os.path.join(root, name), src).replace(os.sep, "/"))
    return sorted(files)


def resolve(src, includer, target):
    # The build puts src/ on the include path; a bare name is looked up beside the includer first.
    beside = os.path.normpath(os.path.join(os.path.dirname(includer), target)).replace(os.sep, "/")
    if os.path.isfile(os.path.join(src, beside)):
        return beside
    if os.path.isfile(os.path.join(src, target)):
        return os.path.normpath(target).replace(os.sep, "/")
    return None


def folder(path):
    return path.split("/", 1)[0] if "/" in path else ""


def unit(path):
    return os.path.splitext(path)[0]


def strongly_connected(graph):
    # Tarjan's algorithm, iterative so deep chains cannot overflow the stack.
    index, low, onstack, stack, order, result = {}, {}, set(), [], [0], []
    for start in sorted(graph):
        if start in index:
            continue
        work = [(start, iter(sorted(graph[start])))]
        index[start] = low[start] = order[0]
        order[0] += 1
        stack.append(start)
        onstack.add(start)
        while work:
            node, children = work[-1]
            advanced = False
            for child in children:
                if child not in index:
                    index[child] = low[child] = order[0]
                    order[0] += 1
                    stack.append(child)
                    onstack.add(child)
                    work.append((child, iter(sorted(graph.get(child, ())))))
                    advanced = True
                    break
                if child in onstack:
                    low[node] = min(low[node], index[child])
            if advanced:
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[node])
            if low[node] == index[node]:
                members = []
                while True:
                    member = stack.pop()
                    onstack.discard(member)
                    members.append(member)
                    if member == node:
                        break
                if len(members) > 1:
                    result.append(sorted(members))
    return result


def check(src, units=False):
    rank = {name: i for i, name in enumerate(LAYERS)}
    problems, notes = [], []
    graph, filegraph = {}, {}
    for path in collect(src):
        mine = folder(path)
        if mine not in rank:
            problems.append(f"{path}: folder '{mine}' is not in the layer list")
            continue
        graph.setdefault(unit(path), set())
        filegraph.setdefault(path, set())
        with open(os.path.join(src, path), encoding="utf-8", errors="replace") as f:
            for number, line in enumerate(f, 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                target = resolve(src, path, m.group(1))
                if target is None:
                    continue
                theirs = folder(target)
                if theirs in rank and rank[theirs] > rank[mine]:
                    problems.append(f'{path}:{number}: includes "{m.group(1)}" of the higher folder {theirs}/')
                if target != path:
                    filegraph[path].add(target)
                if unit(target) != unit(path):
                    graph[unit(path)].add(unit(target))
    for members in strongly_connected(filegraph):
        problems.append("circle of includes: " + " <-> ".join(members))
    if units:
        for members in strongly_connected(graph):
            notes.append("units using each other: " + " <-> ".join(members))
    return problems, notes


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    args = sys.argv[1:]
    units = "--units" in args
    args = [a for a in args if a != "--units"]
    src = args[0] if args else os.path.join(here, "..", "src")
    if not os.path.isdir(src):
        print(f"check_layers: no folder {src}", file=sys.stderr)
        return 2
    problems, notes = check(src, units)
    for n in notes:
        print(n)
    for p in problems:
        print(p)
    if problems:
        print(f"check_layers: {len(problems)} problem(s); lowest first the order is: " + " -> ".join(LAYERS))
        return 1
    print("check_layers: " + " -> ".join(LAYERS) + ": no upward include, no circle")
    return 0


if __name__ == "__main__":
    sys.exit(main())
