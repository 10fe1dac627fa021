#!/usr/bin/env python3
"""Makes project files that cost the exports time or memory out of proportion to their size: many clips,
and many bones over many frames. Usage: make_export_files.py OUT_DIR. Prints nothing; the files are
named after what they hold."""
import json
import os
import sys


def bone(i, parent=None):
    return {"id": i, "name": f"b{i}", "parentId": parent, "x": 10, "y": 0, "rotation": 0, "scaleX": 1, "scaleY": 1,
            "length": 50}


def key(x, rotation=0, scale=1):
    return {"x": x, "y": 0, "rotation": rotation, "scaleX": scale, "scaleY": scale, "easing": "linear"}


def write(path, doc):
    with open(path, "w") as f:
        json.dump(doc, f, separators=(",", ":"))


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    # N clips of one frame each on a one-bone rig: N frames in all, within the runtime exports' limit.
    for n in (10000, 40000, 100000):
        clips = [{"name": f"clip {i}", "keyframes": {"1": {"0": key(i % 50)}}, "duration": 1, "fps": 24}
                 for i in range(1, n)]
        write(os.path.join(out, f"clips-{n // 1000}k.json"),
              {"version": "1.1", "bones": [bone(1)], "keyframes": {"1": {"0": key(0)}}, "duration": 1, "fps": 24,
               "clipName": "clip 0", "clips": clips})
    # 2,000 bones and one key at frame 49,999: 50,000 frames of 2,000 bones in a file of some 256 KB.
    bones = [bone(1)] + [bone(i, 1 if i % 2 else i - 1) for i in range(2, 2001)]
    write(os.path.join(out, "2000-bones-50000-frames.json"),
          {"version": "1.1", "bones": bones, "keyframes": {"1": {"0": key(0), "49999": key(100, 90, 2)}},
           "duration": 60, "fps": 24})


if __name__ == "__main__":
    main()
