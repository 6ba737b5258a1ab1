"""One script of events played through the window and through the page: after
every event the two must show the same field, step label, chart (line, ranges,
tick labels), reports, running state and threshold tip, and save the same
picture (pixels and text chunks) and the same series.

    parity_test.py --script events.json --page DIR --window parity-window [--all]

Fails with the first difference; --all lists the first difference of every
kind instead.
"""

import argparse
import hashlib
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

from parity_page import PagePlayer

# The face names itself; everything else in a picture's texts is compared.
FACE_TEXTS = {"Software"}


def check_script(script):
    """Refuses a script whose outcome would depend on the machine's speed."""
    pace = 0
    for number, event in enumerate(script["events"], start=1):
        if event["do"] == "pace":
            pace = event["steps per second"]
        if event["do"] == "wait":
            if event["ms"] % 100:
                sys.exit(f"event {number}: a wait is a whole number of tenths of a second")
            if pace == 0:
                sys.exit(f"event {number}: a wait needs a pace in steps per second")


def png(data):
    """The text chunks and the sha256 of the RGB pixels of an 8-bit PNG."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG file")
    at, texts, idat = 8, {}, b""
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        at += 12 + length
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            if depth != 8 or colour not in (2, 6) or interlace:
                raise ValueError(f"PNG of depth {depth}, colour type {colour}, interlace {interlace}")
        elif kind == b"IDAT":
            idat += body
        elif kind == b"tEXt":
            key, text = body.split(b"\0", 1)
            texts[key.decode("latin-1")] = text.decode("latin-1")
        elif kind == b"zTXt":
            key, text = body.split(b"\0", 1)
            texts[key.decode("latin-1")] = zlib.decompress(text[1:]).decode("latin-1")
        elif kind == b"iTXt":
            key, rest = body.split(b"\0", 1)
            compressed, text = rest[0], rest[2:].split(b"\0", 2)[2]
            texts[key.decode("latin-1")] = (zlib.decompress(text) if compressed else text).decode("utf-8")
    channels = 3 if colour == 2 else 4
    stride = width * channels
    raw = zlib.decompress(idat)
    previous = bytearray(stride)
    pixels = hashlib.sha256()
    for y in range(height):
        kind, row = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = row[i - channels] if i >= channels else 0
            up = previous[i]
            corner = previous[i - channels] if i >= channels else 0
            if kind == 1:
                row[i] = (row[i] + left) & 0xFF
            elif kind == 2:
                row[i] = (row[i] + up) & 0xFF
            elif kind == 3:
                row[i] = (row[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                row[i] = (row[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 0xFF
        pixels.update(row if channels == 3 else bytes(b for i, b in enumerate(row) if i % 4 != 3))
        previous = row
    return {"size": [width, height], "pixels": pixels.hexdigest(),
            "texts": {key: text for key, text in texts.items() if key not in FACE_TEXTS}}


def with_saved_files(records, folder):
    for record in records:
        for kind, name in record.pop("saved", {}).items():
            with open(os.path.join(folder, name), "rb") as file:
                data = file.read()
            record["saved " + kind] = png(data) if kind == "picture" else data.decode("utf-8")
    return records


def flat(record, prefix=""):
    """The record's values by path, in the order the record holds them."""
    for key, value in record.items():
        if isinstance(value, dict) and key != "event":
            yield from flat(value, prefix + key + " ")
        else:
            yield prefix + key, value


def describe(event):
    return json.dumps(event, ensure_ascii=False)


def shorten(value):
    text = json.dumps(value, ensure_ascii=False)
    return text if len(text) <= 400 else text[:400] + f"… ({len(text)} characters)"


def first_difference(window, page):
    """Where two values first differ: a path into them, and the two parts."""
    if isinstance(window, str) and isinstance(page, str) and "\n" in window + page:
        lines = list(zip(window.split("\n"), page.split("\n")))
        for number, (w, p) in enumerate(lines, start=1):
            if w != p:
                return f" line {number}", w, p
        return f" after line {len(lines)}", window, page
    if isinstance(window, list) and isinstance(page, list):
        for i, (w, p) in enumerate(zip(window, page)):
            if w != p:
                where, w, p = first_difference(w, p)
                return f"[{i}]{where}", w, p
        if len(window) != len(page):
            return f" (lengths {len(window)} and {len(page)})", window[len(page):], page[len(window):]
    return "", window, page


def differences(window_records, page_records):
    if len(window_records) != len(page_records):
        yield "records", f"{len(window_records)} records from the window, {len(page_records)} from the page"
    for number, (w, p) in enumerate(zip(window_records, page_records)):
        page_values = dict(flat(p))
        for key, value in flat(w):
            other = page_values.pop(key, "(missing)")
            if value != other:
                where, in_window, in_page = first_difference(value, other)
                yield key, (f"after event {number} {describe(w['event'])}: {key}{where}\n"
                            f"  window: {shorten(in_window)}\n  page:   {shorten(in_page)}")
        for key in page_values:
            yield key, f"after event {number} {describe(w['event'])}: {key} only in the page's record"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--script", required=True)
    parser.add_argument("--page", required=True)
    parser.add_argument("--window", required=True, help="the native parity-window program")
    parser.add_argument("--all", action="store_true", help="the first difference of every kind")
    parser.add_argument("--keep", help="a folder to keep both records and the saved files in")
    parser.add_argument("--chromium", default="/usr/bin/chromium")
    parser.add_argument("--chromedriver", default="/usr/bin/chromedriver")
    args = parser.parse_args()
    if not (os.path.isfile(args.window) and os.access(args.window, os.X_OK)):
        sys.exit(f"parity_test: the window's player '{args.window}' is not an executable program")
    with open(args.script, encoding="utf-8") as file:
        script = json.load(file)
    check_script(script)

    scratch = tempfile.mkdtemp(prefix="vsm-parity-")
    try:
        folders = {face: os.path.join(args.keep or scratch, face) for face in ("window", "page")}
        for folder in folders.values():
            os.makedirs(folder, exist_ok=True)
        played = subprocess.run([args.window, args.script, folders["window"]],
                                env={**os.environ, "QT_QPA_PLATFORM": "offscreen"}, capture_output=True, text=True)
        if played.returncode != 0:
            sys.exit(f"parity_test: the window's player failed:\n{played.stderr}")
        with open(os.path.join(folders["window"], "records.json"), encoding="utf-8") as file:
            window_records = json.load(file)
        page = PagePlayer(args.page, scratch, args.chromium, args.chromedriver)
        try:
            page_records = page.play(script, folders["page"])
        finally:
            page.close()
        with open(os.path.join(folders["page"], "records.json"), "w", encoding="utf-8") as file:
            json.dump(page_records, file, ensure_ascii=False, indent=1)
        with_saved_files(window_records, folders["window"])
        with_saved_files(page_records, folders["page"])

        found = {}
        for kind, text in differences(window_records, page_records):
            if kind not in found:
                found[kind] = text
                if not args.all:
                    break
        if found:
            print(f"The window and the page differ ({len(script['events'])} events played):", file=sys.stderr)
            for text in found.values():
                print(text, file=sys.stderr)
            sys.exit(1)
        print(f"The window and the page agree after each of {len(script['events'])} events.")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
