#!/usr/bin/env python3
"""Writes a text file as the body of a C++ raw string literal, for #include."""
import sys

source, output = sys.argv[1], sys.argv[2]
with open(source, encoding="utf-8") as f:
    text = f.read()
if ')embedded"' in text:
    sys.exit(f"{source}: holds the literal's closing sequence")
body = 'R"embedded(' + text + ')embedded"\n'
try:
    with open(output, encoding="utf-8") as f:
        if f.read() == body:
            sys.exit(0)
except FileNotFoundError:
    pass
with open(output, "w", encoding="utf-8") as f:
    f.write(body)
