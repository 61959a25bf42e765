#!/usr/bin/python3
"""Plays the demo in the window on a display without a screen (`make run`
under xvfb-run): starts `vantorelle -r FILE`, follows the new run folder's
event log until "tournament_finished", saves a screenshot of the display as
PNG, then ends the application it started (by its pid)."""

import json
import os
import re
import signal
import struct
import subprocess
import sys
import time
import zlib
from pathlib import Path

APP_ID = "org.vantorelle.Vantorelle"


def tournament_roots():
    home = Path.home()
    roots = []
    config = Path(os.environ.get("XDG_CONFIG_HOME") or home / ".config") / "user-dirs.dirs"
    if config.is_file():
        for line in config.read_text(errors="replace").splitlines():
            m = re.match(r'\s*XDG_DOCUMENTS_DIR\s*=\s*"(.*)"', line)
            if m:
                roots.append(Path(m.group(1).replace("$HOME", str(home))) / "Vantorelle" / "Tournaments")
    data = Path(os.environ.get("XDG_DATA_HOME") or home / ".local" / "share")
    roots.append(data / APP_ID / "Tournaments")
    return roots


def new_log(since):
    for root in tournament_roots():
        for log in root.glob("*/events.jsonl"):
            if log.stat().st_mtime >= since:
                return log
    return None


def png(path, width, height, rgb_rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + row for row in rgb_rows)
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))


def screenshot(path):
    from Xlib import X, display

    d = display.Display()
    root = d.screen().root
    geometry = root.get_geometry()
    w, h = geometry.width, geometry.height
    image = root.get_image(0, 0, w, h, X.ZPixmap, 0xFFFFFFFF)
    data = image.data if isinstance(image.data, bytes) else bytes(image.data, "latin-1")
    stride = len(data) // h
    rows = []
    for y in range(h):
        line = data[y * stride : y * stride + w * 4]
        # BGRX to RGB
        row = bytearray(w * 3)
        row[0::3] = line[2::4]
        row[1::3] = line[1::4]
        row[2::3] = line[0::4]
        rows.append(bytes(row))
    png(path, w, h, rows)


def main():
    app, config, shot = sys.argv[1], sys.argv[2], sys.argv[3]
    started = time.time() - 1
    proc = subprocess.Popen([app, "-r", config])
    try:
        log = None
        while log is None:
            if proc.poll() is not None:
                sys.exit(f"the application ended with status {proc.returncode} before the run began")
            log = new_log(started)
            time.sleep(0.2)
        print(f"run folder: {log.parent}", flush=True)
        seen = 0
        finished = False
        while not finished:
            if proc.poll() is not None:
                sys.exit(f"the application ended with status {proc.returncode} during the run")
            lines = log.read_text(errors="replace").splitlines()
            for line in lines[seen:]:
                try:
                    record = json.loads(line)
                except ValueError:
                    break
                seen += 1
                kind = record.get("type")
                if kind == "game_ended":
                    result = record.get("result") or {}
                    print(f"game {record.get('game')}: {record.get('white')} - {record.get('black')}, "
                          f"{result.get('outcome')} ({result.get('reason')})", flush=True)
                if kind == "tournament_finished":
                    finished = True
            time.sleep(0.3)
        time.sleep(1.5)  # the page's last poll shows the final table
        screenshot(shot)
        print(f"screenshot: {shot}", flush=True)
    finally:
        if proc.poll() is None:
            proc.send_signal(signal.SIGTERM)
            try:
                proc.wait(10)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()


if __name__ == "__main__":
    main()
