#!/usr/bin/env python3
"""Turns every file under webroot/ into the C++ table of embedded web files.

Usage: make_embedded_files.py <webroot> <output.cpp>

Each file is stored as base64 of a gzip stream (modification time 0, so the output depends on the
files alone). Licence texts, the asset tools and README files are not part of the interface and
stay out.
"""

import base64
import gzip
import os
import sys

EXCLUDED_FOLDERS = {"LICENSES", "tools"}
EXCLUDED_NAMES = {"README.md"}
SPLIT_PATHS = {"js/jquery-ui.min.js"}  # stored in two pieces
LINE_CHARS = 120


def embedded_paths(webroot):
    paths = []
    if not os.path.isdir(webroot):
        return paths
    for folder, subfolders, files in os.walk(webroot):
        relative_folder = os.path.relpath(folder, webroot)
        if relative_folder == ".":
            subfolders[:] = [s for s in subfolders if s not in EXCLUDED_FOLDERS]
        for name in files:
            if name in EXCLUDED_NAMES:
                continue
            full = os.path.join(folder, name)
            if not os.path.isfile(full):
                continue
            paths.append(os.path.relpath(full, webroot).replace(os.sep, "/"))
    return sorted(paths)


def c_string(text):
    out = []
    for byte in text.encode("utf-8"):
        char = chr(byte)
        if char in '"\\?':
            out.append("\\" + char)
        elif 0x20 <= byte < 0x7F:
            out.append(char)
        else:
            out.append("\\%03o" % byte)
    return '"' + "".join(out) + '"'


def encoded(path):
    with open(path, "rb") as f:
        data = f.read()
    return base64.b64encode(gzip.compress(data, compresslevel=9, mtime=0)).decode("ascii")


def piece_lines(text):
    if not text:
        return ['        ""']
    return ['        "%s"' % text[i:i + LINE_CHARS] for i in range(0, len(text), LINE_CHARS)]


def generate(webroot):
    lines = [
        "// Generated at build time from webroot/ by make_embedded_files.py; not to be edited.",
        '#include "jsonserver/embedded/EmbeddedFiles.h"',
        "",
        "namespace {",
        "",
    ]
    paths = embedded_paths(webroot)
    for index, path in enumerate(paths):
        text = encoded(os.path.join(webroot, path))
        pieces = [text]
        if path in SPLIT_PATHS and len(text) > 1:
            middle = len(text) // 2
            pieces = [text[:middle], text[middle:]]
        lines.append("// %s" % path.replace("\n", " "))
        lines.append("const char* const file%d[] = {" % index)
        for piece in pieces:
            lines.extend(piece_lines(piece))
            lines[-1] += ","
        lines.append("        nullptr};")
        lines.append("")
    lines.append("void initEmbeddedFiles() {")
    for index, path in enumerate(paths):
        lines.append("    addEmbeddedFile(%s, file%d);" % (c_string(path), index))
    lines += [
        "}",
        "",
        "// Fills the table before main runs; the table registers its own destruction at exit.",
        "struct InitEmbeddedFileStatics {",
        "    InitEmbeddedFileStatics() { initEmbeddedFiles(); }",
        "} initEmbeddedFileStatics;",
        "",
        "}  // namespace",
        "",
    ]
    return "\n".join(lines)


def main():
    if len(sys.argv) != 3:
        sys.stderr.write("usage: make_embedded_files.py <webroot> <output.cpp>\n")
        return 2
    webroot, output = sys.argv[1], sys.argv[2]
    text = generate(webroot)
    temporary = output + ".tmp"
    with open(temporary, "w", encoding="ascii") as f:
        f.write(text)
    os.replace(temporary, output)
    return 0


if __name__ == "__main__":
    sys.exit(main())
