#!/usr/bin/env python3
"""Writes examples/effects.png, the 120x90 RGB picture of the effects example: the picture example's
test card at this size, with blue in 15-pixel checks and a white disc of radius 20 in the middle."""
import os

from make_picture import test_card

with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "effects.png"), "wb") as f:
    f.write(test_card(120, 90, 15, 20))
