#!/usr/bin/env python3
"""scripts/check-layers.py against small source trees written for each case."""

import pathlib
import subprocess
import sys
import tempfile
import unittest

CHECK = pathlib.Path(__file__).resolve().parents[2] / "scripts" / "check-layers.py"

# One file in every layer, each including only what its layer may see.
CLEAN_TREE = {
    "base/image.h": '#include <vector>\n',
    "base/image_resampler.h": '#include "base/image.h"\n',
    "runtime/task.h": '#include "base/image.h"\n',
    "platform/window_service.h": '#include "base/image.h"\n#include "runtime/task.h"\n',
    "capture/png_encoder.cpp": ('#include "capture/png_encoder.h"\n'
                                '#include "platform/window_service.h"\n'
                                '#include "protocol/ndjson_emitter.h"\n'
                                '#include "runtime/task.h"\n'),
    "capture/png_encoder.h": '#include "base/image.h"\n',
    "linux/glib_runtime.cpp": ('#include "linux/x11/xcb_handles.h"\n'
                               '#include "platform/platform.h"\n'
                               '#include <linux/limits.h>\n'
                               '// #include "capture/png_encoder.h" is a comment, not an include\n'),
    "linux/x11/x11_window_service.cpp": '#include "linux/glib_runtime.h"\n#include "base/utf8.h"\n',
    "macos/macos_platform.mm": '#include "macos/window_service.h"\n#include "platform/platform.h"\n',
    "main.cpp": '#include "cli/helper_entry.h"\n#include "linux/glib_runtime.h"\n',
    "make_platform.cpp": '#include "linux/x11/x11_display.h"\n#include "macos/macos.h"\n',
    "CMakeLists.txt": 'add_library(anything)\n',
}


def run_check(files):
    with tempfile.TemporaryDirectory() as directory:
        tree = pathlib.Path(directory)
        for name, text in files.items():
            (tree / name).parent.mkdir(parents=True, exist_ok=True)
            (tree / name).write_text(text)
        return subprocess.run([sys.executable, str(CHECK), str(tree)],
                              capture_output=True, text=True, timeout=30)


class CheckLayersTest(unittest.TestCase):
    def test_passes_on_a_tree_whose_includes_point_down(self):
        result = run_check(CLEAN_TREE)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, "")

    def test_fails_naming_the_file_line_and_layer_of_a_wrong_way_include(self):
        # (file, the include on its third line, the layer it must not see)
        cases = [
            ("capture/window_selection.cpp", "linux/x11/x11_window_service.h", "linux"),
            ("cli/helper_entry.cpp", "macos/macos_platform.h", "macos"),
            ("platform/window_service.h", "capture/selected_window.h", "capture"),
            ("runtime/task.h", "platform/key_event.h", "platform"),
            ("base/utf8.cpp", "runtime/task.h", "runtime"),
            ("base/image_resampler.cpp", "protocol/glimra_failure.h", "protocol"),
            ("linux/x11/x11_window_service.cpp", "protocol/failure_catalog.h", "protocol"),
            ("linux/desktop_entries.cpp", "macos/bundle.h", "macos"),
            ("macos/window_service.mm", "linux/glib_runtime.h", "linux"),
            ("openwith/open_with.cpp", "open_with.h", "none"),
        ]
        for file, include, layer in cases:
            with self.subTest(file=file, include=include):
                tree = dict(CLEAN_TREE)
                tree[file] = f'#include <string>\n\n#include "{include}"\n'
                result = run_check(tree)
                self.assertEqual(result.returncode, 1)
                lines = result.stderr.splitlines()
                self.assertIn(f'{file}:3: {file.split("/")[0]}/ must not include "{include}" '
                              f"(layer {layer}/)", lines[0])
                # Only the wrong-way include is reported, then the summary.
                self.assertEqual(len(lines), 2, result.stderr)

    def test_fails_on_a_file_in_no_known_layer(self):
        tree = dict(CLEAN_TREE)
        tree["helpers/strings.cpp"] = '#include "base/utf8.h"\n'
        tree["extra.cpp"] = '#include "base/utf8.h"\n'
        result = run_check(tree)
        self.assertEqual(result.returncode, 1)
        self.assertIn("extra.cpp: in no known layer", result.stderr)
        self.assertIn("helpers/strings.cpp: in no known layer", result.stderr)

    def test_fails_clearly_without_a_source_tree(self):
        result = subprocess.run([sys.executable, str(CHECK), "/nonexistent/source/tree"],
                                capture_output=True, text=True, timeout=30)
        self.assertEqual(result.returncode, 2)
        self.assertIn("no source tree at /nonexistent/source/tree", result.stderr)


if __name__ == "__main__":
    unittest.main()
