#!/usr/bin/env python3
"""Embeds the viewer page: its bytes with CRLF line ends, and the hash of its
one inline script for the page's content-security policy.

The hash is taken over the script as the browser sees it: the HTML parser
turns every CRLF into LF before the text reaches the script element."""
import base64
import hashlib
import re
import sys

source, output = sys.argv[1], sys.argv[2]
with open(source, "rb") as f:
    text = f.read().replace(b"\r\n", b"\n")
scripts = re.findall(rb"<script>(.*?)</script>", text, re.S)
if len(scripts) != 1 or re.search(rb"<script[^>]", text):
    sys.exit(f"{source}: expected exactly one inline <script> without attributes")
digest = "sha256-" + base64.b64encode(hashlib.sha256(scripts[0]).digest()).decode()
page = text.replace(b"\n", b"\r\n")

lines = []
for i in range(0, len(page), 24):
    lines.append("    " + ", ".join(f"0x{b:02x}" for b in page[i:i + 24]) + ",")
body = "\n".join(lines)
with open(output, "w") as f:
    f.write(f"""// Generated from {source.split('/')[-1]}; do not edit.
#include <cstddef>

namespace vantorelle::detail {{
extern const unsigned char kViewerPageBytes[] = {{
{body}
    0x00}};
extern const std::size_t kViewerPageSize = {len(page)};
extern const char kViewerPageScriptHash[] = "{digest}";
}}  // namespace vantorelle::detail
""")
