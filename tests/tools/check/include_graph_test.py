#!/usr/bin/env python3
"""tools/check/include-graph on small made-up trees: each case is one fault (or none)."""
import os
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools",
                     "check", "include-graph")

TOP = """set(VELMOR_FOLDERS
  src/engine src/engine/sdl src/ui src/bind
  src/net/client src/res src/social src/lua src/update src/app src/script
  tools/shell tests)
"""

# A tree that follows every rule: each folder includes and links only folders listed before it.
CLEAN = {
    "CMakeLists.txt": TOP,
    "src/engine/Clock.h": "#pragma once\n#include <chrono>\n",
    "src/engine/sdl/Window.cpp": '#include "engine/Clock.h"\n#include "Local.h"\n',
    "src/ui/Stage.h": '#include "engine/Clock.h"\n',
    "src/bind/Lua.h": '#include "engine/Clock.h"\n',
    "src/net/client/codec/TObject.h": '#include "engine/Clock.h"\n',
    "src/res/ResourcesManager.cpp": '#include "net/client/codec/TObject.h"\n#include "ui/Stage.h"\n',
    "src/res/CMakeLists.txt": "velmor_library(velmor_res SOURCES x.cpp DEPS velmor_net_client)\n",
    "src/net/client/CMakeLists.txt": "velmor_library(velmor_net_client SOURCES x.cpp)\n",
    "src/social/Voice.cpp": '#include "res/ResourcesManager.h"\n',
    "src/social/CMakeLists.txt": "velmor_library(velmor_social SOURCES x.cpp DEPS velmor_res)\n",
    "src/lua/LuaClient.cpp": '#include "bind/Lua.h"\n',
    "src/update/VerCheck.cpp": '#include "social/Voice.h"\n',
    "src/app/GameApplication.cpp": '#include "update/VerCheck.h"\n#include "lua/LuaClient.h"\n',
    "src/app/CMakeLists.txt": "# links velmor_script in a comment only\n"
                              "velmor_library(velmor_app SOURCES x.cpp DEPS velmor_update)\n",
    "src/update/CMakeLists.txt": "velmor_library(velmor_update SOURCES x.cpp)\n",
    "src/script/CMakeLists.txt": "velmor_library(velmor_script SOURCES x.cpp DEPS velmor_app)\n",
    "src/script/VoiceBinding.cpp": '#include "app/GameApplication.h"\n#include "social/Voice.h"\n',
}

CASES = [
    ("a tree that keeps the rules", {}, None),
    ("two subsystems include each other",
     {"src/update/VerCheck.cpp": '#include "app/GameApplication.h"\n'},
     "loop between app, update: src/app/GameApplication.cpp includes update/VerCheck.h; "
     "src/update/VerCheck.cpp includes app/GameApplication.h"),
    ("a loop through three folders",
     {"src/res/ResourcesManager.cpp": '#include "update/VerCheck.h"\n'},
     "loop between res, social, update"),
    ("a platform layer includes a subsystem header",
     {"src/ui/Stage.h": '#include "res/ResourcesManager.h"\n'},
     "platform layer ui includes the res layer above it: src/ui/Stage.h includes "
     "res/ResourcesManager.h"),
    ("a platform layer includes the script layer",
     {"src/engine/sdl/Window.cpp": '#include "script/Binding.h"\n'},
     "platform layer engine includes the script layer above it"),
    ("an include of a folder listed later, without a loop",
     {"src/res/ResourcesManager.cpp": '#include "social/Voice.h"\n'},
     "res includes social, which VELMOR_FOLDERS lists after it"),
    ("a link to a library of a folder listed later",
     {"src/update/CMakeLists.txt": "velmor_library(velmor_update SOURCES x.cpp)\n"
                                   "target_link_libraries(velmor_update PUBLIC velmor_app)\n"},
     "update links app, which VELMOR_FOLDERS lists after it: src/update/CMakeLists.txt links "
     "velmor_app"),
    ("a source under src/ includes a test helper",
     {"src/lua/LuaClient.cpp": '#include "tests/support/TempDir.h"\n'},
     "src/lua/LuaClient.cpp includes tests/support/TempDir.h, which is not under src/"),
    ("a relative include that leaves src/",
     {"src/lua/LuaClient.cpp": '#include "../../tools/shell/ShellOptions.h"\n'},
     "which is not under src/"),
    ("a relative include into another folder counts as that folder",
     {"src/update/VerCheck.cpp": '#include "../app/GameApplication.h"\n'},
     "loop between app, update"),
    ("a folder missing from VELMOR_FOLDERS",
     {"src/boot/BootScene.cpp": '#include "app/GameApplication.h"\n'},
     "boot is not in VELMOR_FOLDERS"),
]


def run(tree):
    with tempfile.TemporaryDirectory() as root:
        for rel, text in tree.items():
            path = os.path.join(root, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
        return subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)


class IncludeGraphTest(unittest.TestCase):
    def test_cases(self):
        for name, change, expected in CASES:
            with self.subTest(name):
                done = run({**CLEAN, **change})
                if expected is None:
                    self.assertEqual(done.returncode, 0, done.stderr)
                    self.assertEqual(done.stderr, "")
                else:
                    self.assertEqual(done.returncode, 1, done.stdout)
                    self.assertIn(expected, done.stderr)
                    for line in done.stderr.splitlines():
                        self.assertTrue(line.startswith("include-graph: "), line)

    def test_each_fault_is_reported_once_per_pair_of_folders(self):
        done = run({**CLEAN,
                    "src/update/VerCheck.cpp": '#include "app/GameApplication.h"\n',
                    "src/update/Hotupdate.cpp": '#include "app/GameApplication.h"\n'})
        self.assertEqual(done.returncode, 1)
        self.assertEqual(done.stderr.count("loop between"), 1, done.stderr)
        self.assertEqual(done.stderr.count("update includes app"), 1, done.stderr)


if __name__ == "__main__":
    unittest.main()
