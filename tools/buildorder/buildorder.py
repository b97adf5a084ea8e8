#!/usr/bin/env python3
"""Finds compiled files that include a generated file the build does not make before them.

Such a compile works only while ninja happens to run the generator first (another target needed it
earlier); a different order, or another processor count, breaks the build. Run on a built Ninja
directory: the include lists come from ninja's deps log, the order from its graph. A generated file
counts as made before a compile when every source it is made from is an input of that compile,
directly or through the targets it waits for.
"""

import argparse
import os
import re
import subprocess
import sys


def _ninja(build, *args):
    return subprocess.run(['ninja', '-C', build, *args], capture_output=True, text=True, check=True).stdout


def generated_includes(build, marker):
    """Maps each compiled file to the generated files its last compile read."""
    found = {}
    current = None
    for line in _ninja(build, '-t', 'deps').splitlines():
        if line and not line[0].isspace():
            current = line.split(':', 1)[0]
            found[current] = []
        elif current is not None and line.strip():
            path = line.strip()
            if marker in '/' + os.path.relpath(path, build) + '/':
                found[current].append(os.path.relpath(path, build) if os.path.isabs(path) else path)
    return {target: paths for target, paths in found.items() if paths}


def _producers(build):
    """Maps each file the build makes to the files its step reads, order-only ones included."""
    labels, steps, reads, made, arrows = {}, set(), {}, {}, []
    # Nodes are files and, drawn as ellipses, the steps of more than one input or output; an arrow
    # may come before the node it names.
    for line in _ninja(build, '-t', 'graph').splitlines():
        match = re.match(r'"(\w+)" \[label="(.*?)"(, shape=ellipse)?\]$', line)
        if match:
            labels[match[1]] = match[2]
            if match[3]:
                steps.add(match[1])
            continue
        match = re.match(r'"(\w+)" -> "(\w+)"( \[(.*)\])?$', line)
        if match:
            arrows.append((match[1], match[2], match[4] or ''))
    for source, dest, attributes in arrows:
        if dest in steps:
            reads.setdefault(dest, []).append(source)
        elif source in steps:
            made.setdefault(dest, []).append(source)
        elif attributes.startswith('label='):
            reads.setdefault((source, dest), []).append(source)
            made.setdefault(dest, []).append((source, dest))
    # The graph names only the outputs something reads; the rest are left out.
    return {labels[dest]: [labels[r] for step in by for r in reads.get(step, [])]
            for dest, by in made.items() if dest in labels}


def unordered(build, marker='/generated/'):
    """Yields (compiled file, generated file, sources it lacks) for each compile that can run too early."""
    producers = _producers(build)
    leaves = {}

    def sources(target):
        # Iterative: chains of phony targets run deeper than Python's recursion allows.
        stack = [target]
        while stack:
            node = stack[-1]
            if node in leaves:
                stack.pop()
                continue
            pending = [r for r in producers.get(node, ()) if r not in leaves]
            if pending:
                stack.extend(pending)
                continue
            stack.pop()
            reads = producers.get(node)
            leaves[node] = set().union(*(leaves[r] for r in reads)) if reads else {node}
        return leaves[target]

    for target, paths in sorted(generated_includes(build, marker).items()):
        have = sources(target)
        for path in paths:
            if path not in leaves and path not in producers:
                leaves[path] = set(_ninja(build, '-t', 'inputs', path).split()) or {path}
            missing = sources(path) - have
            if missing:
                yield target, path, sorted(missing)
                break


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    parser.add_argument('build', help='a built Ninja directory')
    parser.add_argument('--marker', default='/generated/',
                        help='the path part that marks a generated file (default: %(default)s)')
    args = parser.parse_args(argv)
    faults = 0
    for target, path, missing in unordered(args.build, args.marker):
        faults += 1
        print(f'{target} includes {path}, which the build need not make before it '
              f'(it does not wait for {missing[0]}): link the library that makes it, or include '
              'what it links', file=sys.stderr)
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
