#!/usr/bin/env python3
"""Fails when a source file includes a header from a layer it must not see.

Every `#include "..."` in the source tree is read. A file's layer is the
first folder of its path under the tree (`capture/png_encoder.cpp` is in
`capture`); an include's layer is the first folder of the included path.
The arrows point one way: entry -> core -> platform interfaces, runtime,
base <- backends. The entry (main.cpp, make_platform.cpp) may include
anything.

Usage: check-layers.py [SOURCE_TREE]   (src/ of this checkout by default)
"""

import pathlib
import re
import sys

CORE = {"cli", "protocol", "listeners", "capture", "accessibility", "openwith"}
BACKENDS = {"linux", "macos"}
ENTRY_FILES = {"main.cpp", "make_platform.cpp", "make_platform.mm"}
SOURCE_SUFFIXES = {".h", ".cpp", ".mm"}

# The layers each layer may include.
ALLOWED = {
    "base": {"base"},
    "runtime": {"runtime", "base"},
    "platform": {"platform", "runtime", "base"},
    **{folder: CORE | {"platform", "runtime", "base"} for folder in CORE},
    **{backend: {backend, "platform", "runtime", "base"} for backend in BACKENDS},
}

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def first_folder(path):
    parts = pathlib.PurePosixPath(path).parts
    return parts[0] if len(parts) > 1 else None


def violations(tree):
    """Yields one message per include that crosses a layer the wrong way."""
    for path in sorted(tree.rglob("*")):
        if path.suffix not in SOURCE_SUFFIXES or not path.is_file():
            continue
        relative = path.relative_to(tree).as_posix()
        if relative in ENTRY_FILES:
            continue
        layer = first_folder(relative)
        if layer not in ALLOWED:
            yield f"{relative}: in no known layer; add its folder to scripts/check-layers.py"
            continue
        for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            target = first_folder(match.group(1))
            if target not in ALLOWED[layer]:
                yield (f"{relative}:{number}: {layer}/ must not include \"{match.group(1)}\" "
                       f"(layer {target or 'none'}/); {layer}/ may include only "
                       f"{', '.join(sorted(ALLOWED[layer]))}")


def main(argv):
    tree = pathlib.Path(argv[1] if len(argv) > 1 else pathlib.Path(__file__).parent.parent / "src")
    if not tree.is_dir():
        print(f"check-layers: no source tree at {tree}", file=sys.stderr)
        return 2
    found = list(violations(tree))
    for message in found:
        print(message, file=sys.stderr)
    if found:
        print(f"check-layers: {len(found)} include(s) cross a layer the wrong way", file=sys.stderr)
        return 1
    print(f"check-layers: every include in {tree} respects the layers")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
