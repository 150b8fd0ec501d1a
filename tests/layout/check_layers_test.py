"""The floors check over small source trees: what it lets through and what it reports."""
import importlib.machinery
import importlib.util
import tempfile
import unittest
from pathlib import Path

SCRIPT = Path(__file__).resolve().parents[2] / "scripts" / "check_layers"
loader = importlib.machinery.SourceFileLoader("check_layers", str(SCRIPT))
found = importlib.util.spec_from_loader("check_layers", loader)
check_layers = importlib.util.module_from_spec(found)
loader.exec_module(check_layers)

TABLE = """# Floors

| Floor | Folder | What it holds | May include |
| --- | --- | --- | --- |
| 2 | top | The program | middle, left |
| 1 | middle | Its parts | left |
| 0 | left | Ground | |
| 0 | right | Ground too | |
"""

# Includes every folder may have in a tree that keeps its floors.
CLEAN = {
    "top/run.cpp": '#include "top/run.h"\n#include "middle/part.h"\n#include "left/base.h"\n',
    "top/run.h": "#pragma once\n#include <gtest/gtest.h>\n#include <vector>\n",
    "middle/part.h": '#pragma once\n#include "left/base.h"\n#include "generated.h"\n',
    "middle/tests/part_test.cpp": '#include "middle/part.h"\n#include "left/tests/fake_base.h"\n',
    "left/base.h": "#pragma once\n#include <nlohmann/json.hpp>\n",
    "left/tests/fake_base.h": '#pragma once\n#include "left/base.h"\n',
    "left/notes.md": '#include "top/run.h" is how a source would say it\n',
    "right/other.h": "#pragma once\n",
}


class CheckLayers(unittest.TestCase):
    def problems(self, readme=TABLE, files=None):
        with tempfile.TemporaryDirectory() as folder:
            src = Path(folder)
            if readme is not None:
                (src / "README.md").write_text(readme)
            for name, text in (CLEAN if files is None else files).items():
                (src / name).parent.mkdir(parents=True, exist_ok=True)
                (src / name).write_text(text)
            return [problem.replace(folder, "src") for problem in check_layers.check(src)]

    def test_a_tree_that_keeps_its_floors_passes(self):
        self.assertEqual(self.problems(), [])

    def test_every_include_that_breaks_the_floors_is_reported(self):
        cases = [
            ("upwards", "middle/part.cpp", '#include "top/run.h"\n',
             "src/middle/part.cpp:1: middle includes top/run.h, but may include only left, middle"),
            ("sideways", "left/base.cpp", '// base\n#include "right/other.h"\n',
             "src/left/base.cpp:2: left includes right/other.h, but may include only left"),
            ("from a test", "left/tests/base_test.cpp", '#include "middle/part.h"\n',
             "src/left/tests/base_test.cpp:1: left includes middle/part.h, but may include only left"),
            ("angle brackets", "middle/more.h", "#  include <top/run.h>\n",
             "src/middle/more.h:1: middle includes top/run.h, but may include only left, middle"),
        ]
        for what, name, text, problem in cases:
            with self.subTest(what):
                self.assertEqual(self.problems(files={**CLEAN, name: text}), [problem])

    def test_a_table_that_does_not_stand_in_floors_is_reported(self):
        cases = [
            ("a folder without a row", TABLE, {**CLEAN, "extra/x.h": ""}, "src/extra: no row in src/README.md"),
            ("a row without a folder", TABLE + "| 0 | gone | Nothing | |\n", CLEAN,
             "src/README.md: gone has a row but no folder"),
            ("leave to include upwards", TABLE.replace("| Ground | |", "| Ground | top |"), CLEAN,
             "src/README.md: left may include top, which is not on a lower floor"),
            ("leave to include sideways", TABLE.replace("| Ground | |", "| Ground | right |"), CLEAN,
             "src/README.md: left may include right, which is not on a lower floor"),
            ("leave to include a folder without a row", TABLE.replace("| Its parts | left |", "| Its parts | lft |"),
             CLEAN, "src/README.md: middle may include lft, which has no row"),
            ("a second row", TABLE + "| 0 | right | Again | |\n", CLEAN, "src/README.md:9: right has a second row"),
            ("no table", "# Floors\n", CLEAN, "src/README.md: no floors table"),
            ("no README", None, CLEAN, "src/README.md: missing; it holds the floors table"),
        ]
        for what, readme, files, problem in cases:
            with self.subTest(what):
                self.assertIn(problem, self.problems(readme, files))


if __name__ == "__main__":
    unittest.main()
