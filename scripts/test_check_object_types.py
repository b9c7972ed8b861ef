#!/usr/bin/env python3
"""Cases of check_object_types.py: each line is checked against the real list of object types,
as part of a file of its own. Usage: test_check_object_types.py <repository root>."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_object_types as check  # noqa: E402

ROOT = sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")

# (text, number of faults). The first block holds the copies of the brush type and the layer type
# that once stood in the tree.
CASES = [
    ("constexpr int32_t KS_TYPE_BRUSH = 3;", 1),
    ("constexpr int32_t BRUSH = 3;", 1),
    ("enum : int32_t {\n    DRAWOBJ_BGPIC = 1,\n    DRAWOBJ_BRUSH = 3,\n};", 2),
    ("constexpr int32_t kTypeBrush = 3;", 1),
    ("constexpr int32_t kTypeBrush = 3, kTypeSprite = 32;", 2),
    ("switch (d->targetkind) {\ncase 30: return 1;\ncase 28: return 2;\ncase 3: return 3;\ndefault: return 0;\n}", 3),
    ("    TARGET_BRUSH = 3,", 1),
    ("constexpr int32_t kLayerType = 22;", 1),
    ("#define LAYER 22", 1),
    ('    {"LAYER", nullptr, 22},', 1),
    ("constexpr int32_t kTimerType = 53;", 1),
    ("constexpr int32_t kOutputDoubleBuffer = 38;", 1),
    ("constexpr int32_t kTypeEventHandler = 40;", 1),
    ("    CLIPREGION_MASK = 28,", 1),
    ("b->header.type = 3;", 1),
    ("if (d->targetkind != 1) return;", 1),
    ("if (1 == d->targetkind) return;", 1),
    ("objectrecordinfo *o = FindObjectById(3, id);", 1),
    ("RegisterAttributeHandler(22, LayerRows);", 1),
    # Numbers that are no copy of a type number.
    ("constexpr int32_t KS_TYPE_BRUSH_SIZE = 4;", 0),
    ("    GRADIENTOBJECT_BRUSH = 1,", 0),
    ("constexpr uint32_t kPumpInterval = 10000;", 0),
    ("enum { MEMTYPE_INTEGER = 1, MEMTYPE_SHORT = 6, MEMTYPE_BYTE = 7 };", 0),
    ("    EV_DROPFILES = 14,", 0),
    ("#define KSOS_MSG_SAMPLEEND 5", 0),
    ("line = 17;", 0),
    ("constexpr int kDisplay = 85; // the attribute, not the type", 0),
    ("out->vector = b->kind == 1;", 0),
    ("switch (node->kind) {\ncase 1: return 1;\n}\nswitch (x) {\ncase 3: break;\n}", 0),
    ("b->header.type = KS_TYPE_BRUSH;", 0),
    ("if (d->targetkind == KS_TYPE_BGPIC) return;", 0),
    ('    {"BRUSH", nullptr, KS_TYPE_BRUSH},', 0),
    ('    {"IMGFMT_GIF", nullptr, 3},', 0),
    ("// constexpr int32_t BRUSH = 3;", 0),
    ("/* kTypeBrush = 3 */ int x = 0;", 0),
    ('const char *s = "BRUSH = 3";', 0),
    ("CallObjectTypeHandler(L, 63, 7, nullptr);", 0),
    ("EXPECT_EQ(FindObjectById(99, id), nullptr);", 0),
]


class CheckObjectTypes(unittest.TestCase):
    def test_cases(self):
        by_number, by_key = check.read_types(ROOT)
        self.assertEqual(by_number[3], ["BRUSH"])
        self.assertEqual(by_number[28], ["SHAPE", "MASK"])
        for text, expected in CASES:
            with self.subTest(text=text):
                faults = check.check_text(text, by_number, by_key)
                self.assertEqual(len(faults), expected, faults)

    def test_tree_is_clean(self):
        self.assertEqual(check.main_for(ROOT), 0)


if __name__ == "__main__":
    unittest.main()
