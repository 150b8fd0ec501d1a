"""The harness's typing against a stand-in field that loses keys as a loaded machine may: what was typed is
read back, and typed again until the field holds it."""
import unittest

import harness


class LossyField:
    """The focused field as xdotool reaches it: the first `losing` typings lose their last key."""

    def __init__(self, losing):
        self.text = ""
        self.losing = losing
        self.commands = []

    def x(self, *argv):
        self.commands.append(" ".join(argv[1:]))
        if argv[1] == "type":
            typed = argv[-1]
            if self.losing:
                typed, self.losing = typed[:-1], self.losing - 1
            self.text += typed
        elif argv[1:] == ("key", "--clearmodifiers", "ctrl+a", "BackSpace"):
            self.text = ""


class TypeText(unittest.TestCase):
    def setUp(self):
        self.waited = harness.TYPED_SECONDS
        harness.TYPED_SECONDS = 0.3

    def tearDown(self):
        harness.TYPED_SECONDS = self.waited

    def test_a_lost_key_is_typed_again_until_the_field_holds_the_text(self):
        typing = "type --clearmodifiers --delay 20 ada"
        emptying = "key --clearmodifiers ctrl+a BackSpace"
        cases = [
            (0, True, "ada", [typing]),
            (1, True, "ada", [typing, emptying, typing]),
            (2, True, "ada", [typing, emptying, typing, emptying, typing]),
            (3, False, "ad", [typing, emptying, typing, emptying, typing]),
        ]
        for losing, typed, text, commands in cases:
            with self.subTest(losing=losing):
                field = LossyField(losing)
                self.assertEqual(harness.Session.type_text(field, "ada", lambda: field.text), typed)
                self.assertEqual(field.text, text)
                self.assertEqual(field.commands, commands)


if __name__ == "__main__":
    unittest.main(verbosity=2)
