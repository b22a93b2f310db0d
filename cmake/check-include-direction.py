#!/usr/bin/env python3
"""Fails when a library's source includes a header of a library it does not link.

Usage: check-include-direction.py SOURCE_DIR LIB=FOLDER=LINKED,LINKED ...

Each LIB is built from FOLDER of SOURCE_DIR, less the folders of other libraries inside it (the
spine in core/app); LINKED are the libraries it links. A library may include its own headers and
those of everything below it (what it links, and what they link); tests/ and fuzz/ sit above
their library and are not looked at.
"""
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def below(links, lib, seen=None):
    seen = set() if seen is None else seen
    for linked in links.get(lib, ()):
        if linked not in seen:
            seen.add(linked)
            below(links, linked, seen)
    return seen


def owner(folders, path):
    """The library whose folder holds the path, the innermost one where folders nest."""
    best = None
    for lib, folder in folders.items():
        if path == folder or path.startswith(folder + "/"):
            if best is None or len(folder) > len(folders[best]):
                best = lib
    return best


def main(argv):
    root = pathlib.Path(argv[1])
    links = {}
    folders = {}
    for arg in argv[2:]:
        lib, folder, linked = arg.split("=", 2)
        folders[lib] = folder
        links[lib] = [name for name in linked.split(",") if name]
    upward = []
    for lib, folder in folders.items():
        allowed = below(links, lib) | {lib}
        for path in sorted((root / folder).rglob("*")):
            relative = path.relative_to(root).as_posix()
            inside = pathlib.PurePosixPath(relative).relative_to(folder)
            if (path.suffix not in (".h", ".cpp", ".c") or inside.parts[0] in ("tests", "fuzz")
                    or owner(folders, relative) != lib):
                continue
            for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
                match = INCLUDE.match(line)
                target = match and owner(folders, match.group(1))
                if target and target not in allowed:
                    upward.append(f"{relative}:{number}: {lib} includes {folders[target]}/, "
                                  f"which it does not link")
    for line in upward:
        print(line)
    print(f"{len(links)} libraries checked, {len(upward)} includes pointing upward")
    return 1 if upward else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
