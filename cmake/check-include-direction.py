#!/usr/bin/env python3
"""Fails when a library's source includes a header of a library it does not link.

Usage: check-include-direction.py SOURCE_DIR LIB=LINKED,LINKED ...

Each LIB is a folder of SOURCE_DIR built into one library; LINKED are the libraries it links.
A library may include its own headers and those of everything below it (what it links, and what
they link); tests/ and fuzz/ sit above their library and are not looked at.
"""
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^/"]+)/')


def below(links, lib, seen=None):
    seen = set() if seen is None else seen
    for linked in links.get(lib, ()):
        if linked not in seen:
            seen.add(linked)
            below(links, linked, seen)
    return seen


def main(argv):
    root = pathlib.Path(argv[1])
    links = {}
    for arg in argv[2:]:
        lib, _, linked = arg.partition("=")
        links[lib] = [name for name in linked.split(",") if name]
    upward = []
    for lib in links:
        allowed = below(links, lib) | {lib}
        for path in sorted((root / lib).rglob("*")):
            relative = path.relative_to(root / lib)
            if path.suffix not in (".h", ".cpp", ".c") or relative.parts[0] in ("tests", "fuzz"):
                continue
            for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
                match = INCLUDE.match(line)
                if match and match.group(1) in links and match.group(1) not in allowed:
                    upward.append(f"{path.relative_to(root)}:{number}: {lib} includes {match.group(1)}/, "
                                  f"which it does not link")
    for line in upward:
        print(line)
    print(f"{len(links)} libraries checked, {len(upward)} includes pointing upward")
    return 1 if upward else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
