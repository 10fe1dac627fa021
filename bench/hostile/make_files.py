#!/usr/bin/env python3
"""Makes small project files that cost a careless reader time or memory out of all proportion to
their size. Usage: make_files.py OUT_DIR. Prints nothing; the files are named after what they try."""
import json
import os
import struct
import sys
import zipfile
import zlib


def png(width, height, rgba):
    raw = b"".join(b"\x00" + bytes(rgba) * width for _ in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


BONE = {"id": 1, "name": "b", "parentId": None, "x": 0, "y": 0, "rotation": 0, "scaleX": 1, "scaleY": 1, "length": 50}


def document(assets):
    slots = [{"id": i + 1, "name": f"s{i}", "boneId": 1, "color": "#ffffff", "attachmentName": f"a{i}", "drawOrder": i}
             for i in range(len(assets))]
    attachments = [{"slotId": i + 1, "name": f"a{i}", "type": "image", "imagePath": "x.png", "assetPath": a,
                    "width": 10, "height": 10, "x": 0, "y": 0, "rotation": 0, "scaleX": 1, "scaleY": 1}
                   for i, a in enumerate(assets)]
    return {"version": "1.1", "bones": [BONE], "slots": slots, "attachments": attachments, "keyframes": {},
            "duration": 60, "fps": 24}


def package(path, doc, entries, manifest_extra=None):
    manifest = {"format": "quorvant-project", "archiveVersion": "2.0", "version": "1.1",
                "projectFile": "project.json", "createdAt": "2026-01-01T00:00:00.000Z"}
    manifest.update(manifest_extra or {})
    with zipfile.ZipFile(path, "w") as z:
        z.writestr("manifest.json", json.dumps(manifest))
        z.writestr("project.json", json.dumps(doc))
        for name, data in entries:
            z.writestr(zipfile.ZipInfo(name), data, compress_type=zipfile.ZIP_DEFLATED)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    j = lambda name: os.path.join(out, name)
    # 64 attachments share one asset that inflates to 64 MiB.
    package(j("shared-asset.qvp"), document(["assets/big.png"] * 64),
            [("assets/big.png", png(10, 10, (255, 0, 0, 255)) + b"\0" * (64 << 20))])
    # The manifest's thumbnail names a 1 GiB entry.
    package(j("huge-thumbnail.qvp"), document([]), [("thumbnails/preview.png", b"\0" * (1 << 30))],
            {"thumbnailFile": "thumbnails/preview.png"})
    # Two assets just under 1 GiB each.
    package(j("two-huge-assets.qvp"), document(["assets/b0.png", "assets/b1.png"]),
            [(f"assets/b{i}.png", b"\0" * ((1 << 30) - 10)) for i in range(2)])
    # 24 distinct 5000 × 5000 images.
    package(j("many-large-images.qvp"), document([f"assets/p{i}.png" for i in range(24)]),
            [(f"assets/p{i}.png", png(5000, 5000, (i * 10, 0, 0, 255))) for i in range(24)])
    # 200,000 keys on one bone; 100,000 bones; one bone with 100,000 members.
    keys = {str(f): {"x": f % 7, "y": 0, "rotation": 0, "scaleX": 1, "scaleY": 1, "easing": "linear"} for f in range(200000)}
    with open(j("200k-keys.json"), "w") as f:
        json.dump({"version": "1.1", "bones": [BONE], "keyframes": {"1": keys}, "duration": 60, "fps": 24}, f)
    bones = [dict(BONE, id=i, name=f"b{i}") for i in range(1, 100001)]
    with open(j("100k-bones.json"), "w") as f:
        json.dump({"version": "1.1", "bones": bones, "duration": 60, "fps": 24}, f)
    wide = dict(BONE)
    wide.update({f"k{i}": i for i in range(100000)})
    with open(j("100k-members.json"), "w") as f:
        json.dump({"version": "1.1", "bones": [wide], "duration": 60, "fps": 24}, f)
    # An empty package.
    open(j("empty.qvp"), "wb").close()


if __name__ == "__main__":
    main()
