#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/.

Small, complete examples of each input: a project with every kind of record and medium, packages
stored and deflated, data URLs in the forms files carry, hand-over messages and the requests agents
send the bridge. Running it again writes the same bytes (fixed ZIP timestamps), so the corpora can be
checked in.
"""
import base64
import io
import json
import pathlib
import struct
import zipfile
import zlib

HERE = pathlib.Path(__file__).resolve().parent
CORPUS = HERE / "corpus"
STAMP = (1980, 1, 1, 0, 0, 0)


def png(width, height, rgba):
    """A width × height PNG filled with one RGBA colour."""
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
    rows = b"".join(b"\x00" + bytes(rgba) * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def data_url(data, media_type):
    return "data:" + media_type + ";base64," + base64.b64encode(data).decode()


RED = png(4, 2, (255, 0, 0, 255))
BLUE = png(2, 2, (0, 0, 255, 128))
SONG = b"ID3-not-really-mp3"


def document(red, blue, background, audio):
    """A project: root → arm → hand, a group, two skins, three slots, keys with easing, media."""
    return {
        "version": "1.1",
        "bones": [
            {"id": 0, "name": "root", "parentId": None, "x": 0, "y": 0, "rotation": 0, "scaleX": 1, "scaleY": 1,
             "length": 60, "skinId": 1, "_wx": 0, "_wy": 0, "_wrot": 0},
            {"id": 1, "name": "arm", "parentId": 0, "x": 60, "y": 0, "rotation": 30, "scaleX": 1, "scaleY": 1.5,
             "length": 40, "skinId": 1, "_wx": 60, "_wy": 0, "_wrot": 30, "note": "kept"},
            {"id": 2, "name": "hand", "parentId": 1, "x": 40, "y": 0, "rotation": -15, "scaleX": 0.5, "scaleY": 1,
             "length": 10, "skinId": 2, "_wx": 0, "_wy": 0, "_wrot": 0},
        ],
        "boneGroups": [{"id": 1, "name": "limbs", "boneIds": [1, 2, 7]}],
        "skins": [{"id": 1, "name": "Default", "color": "#ff8800"}, {"id": 2, "name": "Night", "color": "#223344"}],
        "activeSkinId": 2,
        "ikChainRootIds": [1],
        "setupPose": {
            "0": {"x": 0, "y": 0, "rotation": 0, "scaleX": 1, "scaleY": 1},
            "1": {"x": 60, "y": 0, "rotation": 30, "scaleX": 1, "scaleY": 1.5},
            "2": {"x": 40, "y": 0, "rotation": -15, "scaleX": 0.5, "scaleY": 1},
        },
        "slots": [
            {"id": 1, "name": "body", "boneId": 0, "color": "#ffffff", "attachmentName": "body", "drawOrder": 0},
            {"id": 2, "name": "arm", "boneId": 1, "color": "#ffffffff", "attachmentName": "arm.png", "drawOrder": 2},
            {"id": 3, "name": "hand", "boneId": 2, "color": None, "attachmentName": None, "drawOrder": 1},
        ],
        "attachments": [
            dict(slotId=1, name="body", type="region", imagePath="/pictures/body.png", width=4, height=2,
                 x=0, y=0, rotation=0, scaleX=1, scaleY=1, **red),
            dict(slotId=2, name="arm.png", type="region", imagePath="/pictures/arm.png", width=4, height=2,
                 x=5, y=-3, rotation=90, scaleX=2, scaleY=2, **red),
            dict(slotId=3, name="", type="region", imagePath="", width=2, height=2,
                 x=0, y=0, rotation=0, scaleX=1, scaleY=1, **blue),
        ],
        "keyframes": {
            "1": {"0": {"x": 60, "y": 0, "rotation": 30, "scaleX": 1, "scaleY": 1.5, "easing": "easeInOut"},
                  "12": {"x": 60, "y": 10, "rotation": 90, "scaleX": 1, "scaleY": 1, "easing": "easeIn",
                         "tension": 0.5}},
            "2": {"6": {"x": 40, "y": 0, "rotation": 0, "scaleX": 1, "scaleY": 1}},
        },
        "duration": 24,
        "fps": 12,
        **background,
        **audio,
        "audioName": "song.mp3",
        "audioVolume": 0.8,
        "audioOffsetFrames": 3,
    }


def legacy_documents():
    full = document({"imageData": data_url(RED, "image/png")}, {"imageData": data_url(BLUE, "image/png")},
                    {"backgroundImage": data_url(RED, "image/png")}, {"audioData": data_url(SONG, "audio/mpeg")})
    # Files from outside: parents in a cycle, repeated ids, members of the wrong type, wrapped and
    # percent-coded media, keys at odd frames, and empty media.
    damaged = {
        "bones": [{"id": 1, "name": "a", "parentId": 2}, {"id": 2, "name": "b", "parentId": 1},
                  {"id": 2, "name": "again", "parentId": 2, "x": "ten", "scaleX": 1e308, "scaleY": 1e308},
                  "not a bone", {"id": 2147483647, "parentId": -1}],
        "boneGroups": {"not": "a list"},
        "skins": [],
        "activeSkinId": "1",
        "ikChainRootIds": [1, "2", None, 2],
        "setupPose": {"1": {"x": 3}, "x": {"y": 4}, "99": 5},
        "slots": [{"id": 5, "boneId": 1, "attachmentName": "w"}, {"id": 5, "boneId": 42}],
        "attachments": [
            {"slotId": 5, "name": "w", "imageData": "data:image/png;base64,"
             + "\n".join(base64.b64encode(RED).decode()[i:i + 16] for i in range(0, 80, 16))},
            {"slotId": 5, "name": "svg", "imageData": "data:image/svg+xml,%3Csvg%20xmlns%3D%22%22%2F%3E"},
            {"slotId": 5, "name": "none", "imageData": ""},
            {"slotId": 5, "name": "text", "imageData": "not a data url"},
            7,
        ],
        "keyframes": {"1": {"-5": {"x": 1}, "100000": {"rotation": 720, "easing": 3}, "x": {}}, "2": [], "z": {}},
        "duration": -1,
        "fps": 0,
        "backgroundImage": "data:image/png;base64,====",
        "audioData": None,
        "audioVolume": "loud",
    }
    return {"full.json": full, "damaged.json": damaged, "empty.json": {}, "array.json": [1, 2, 3]}


def package(entries, method=zipfile.ZIP_STORED):
    """A ZIP archive of (name, bytes) entries; names ending in "/" are directory entries."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as archive:
        for name, data in entries:
            info = zipfile.ZipInfo(name, STAMP)
            info.compress_type = zipfile.ZIP_STORED if name.endswith("/") else method
            archive.writestr(info, data)
    return buffer.getvalue()


def package_entries(manifest=True, project_file="project.json"):
    project = document({"assetPath": "assets/0001-1-body.png"}, {"assetPath": "assets/0002-3-attachment.png"},
                       {"backgroundAssetPath": "assets/0001-1-body.png"}, {"audioAssetPath": "assets/0003-song.mp3"})
    entries = [("assets/", b""), ("assets/0001-1-body.png", RED), ("assets/0002-3-attachment.png", BLUE),
               ("assets/0003-song.mp3", SONG)]
    if manifest:
        entries.append(("manifest.json", json.dumps({
            "app": "Quorvant", "version": "1.1", "format": "project-archive", "archiveVersion": "2.0",
            "projectFile": project_file, "assetsDir": "assets", "thumbnailFile": "thumbnails/preview.png",
            "createdAt": "2025-01-31T12:00:00.000Z"}, indent=2).encode()))
    entries.append((project_file, json.dumps(project, indent=2).encode()))
    entries += [("thumbnails/", b""), ("thumbnails/preview.png", BLUE)]
    return entries


def packages():
    missing_asset = [(n, d) for n, d in package_entries() if n != "assets/0003-song.mp3"]
    return {
        "full.qvp": package(package_entries()),
        "deflated.qvp": package(package_entries(), zipfile.ZIP_DEFLATED),
        "no-manifest.qvp": package(package_entries(manifest=False)),
        "other-project-file.qvp": package(package_entries(project_file="doc/project.json")),
        "missing-asset.qvp": package(missing_asset),
        "empty-project.qvp": package([("manifest.json", b"{}"), ("project.json", b"{}")]),
    }


def data_urls():
    red = base64.b64encode(RED).decode()
    return {
        "png.txt": data_url(RED, "image/png"),
        "wrapped.txt": "data:image/png;base64," + "\r\n ".join(red[i:i + 20] for i in range(0, len(red), 20)),
        "unpadded.txt": "data:audio/mpeg;base64," + base64.b64encode(SONG).decode().rstrip("="),
        "stray-bits.txt": "data:image/gif;base64,QR==",
        "percent.txt": "data:image/svg+xml,%3Csvg%20xmlns%3D%22http%3A%2F%2Fwww.w3.org%2F2000%2Fsvg%22%2F%3E",
        "plain.txt": "data:text/plain,hello, world%",
        "empty-payload.txt": "data:IMAGE/PNG;base64,",
        "urlsafe.txt": "data:application/octet-stream;base64,-_-_",
        "no-type.txt": "data:;base64,AAAA",
        "parameters.txt": "data:text/plain;charset=utf-8;base64,aGk=",
    }


def hand_over_messages():
    return {
        "files.json": json.dumps(["/home/me/walk cycle.qvp", "--new-window", "relative/run.qvp", "/tmp/old.json"]),
        "empty.json": "[]",
        "mixed.json": json.dumps(["-", "", 3, None, ["/nested.qvp"], {"path": "/x.qvp"}, "/ümlaut/ß.qvp",
                                  "/a\u0000b.qvp", "file:///url.qvp"]),
        "object.json": json.dumps({"files": ["/a.qvp"]}),
        "deep.json": "[" * 64 + "]" * 64,
    }


def http_requests():
    def post(target, body, headers=""):
        return (f"POST {target} HTTP/1.1\r\n{headers}Content-Type: application/json\r\n"
                f"Content-Length: {len(body.encode())}\r\n\r\n{body}")
    # How Node's fetch (the MCP server script) sends a command on a kept-open connection.
    fetch = ("POST /command?wait=1&state=1 HTTP/1.1\r\nhost: 127.0.0.1:48570\r\nconnection: keep-alive\r\n"
             "content-type: application/json\r\naccept: */*\r\naccept-language: *\r\nsec-fetch-mode: cors\r\n"
             "user-agent: undici\r\naccept-encoding: gzip, deflate\r\ncontent-length: 48\r\n\r\n"
             '{"commandType":"add_bone","name":"arm","x":10.5}')
    return {
        "health.txt": "GET /health HTTP/1.1\r\nHost: 127.0.0.1:48570\r\nUser-Agent: curl/7.88.1\r\nAccept: */*\r\n\r\n",
        "state-since.txt": "GET /state?since=12 HTTP/1.1\r\nHost: localhost:48570\r\n\r\n",
        "command.txt": post("/command", json.dumps({"commandType": "set_bone_transform", "boneId": 2,
                                                   "rotation": -30, "name": "ümlaut"})),
        "fetch-keep-alive.txt": fetch,
        "pipelined.txt": ("GET /state HTTP/1.1\r\nConnection: keep-alive\r\n\r\n"
                          + post("/command?wait=1", '{"commandType":"undo"}', "Connection: keep-alive\r\n")),
        "preflight.txt": ("OPTIONS /command HTTP/1.1\r\nOrigin: http://evil.example\r\n"
                          "Access-Control-Request-Method: POST\r\n\r\n"),
        "chunked.txt": ("POST /command HTTP/1.1\r\nTransfer-Encoding: chunked\r\nConnection: keep-alive\r\n\r\n"
                        "16\r\n{\"commandType\":\"undo\"}\r\n0\r\n\r\n"),
        "bad-utf8.txt": b"GET /\xc3(\xf0\x9f\x98x\xed\xa0\x80 HTTP/1.0\nhost:\t127.0.0.1:48570 \n\n",
    }


def write(target, files):
    folder = CORPUS / target
    folder.mkdir(parents=True, exist_ok=True)
    for name, content in files.items():
        if isinstance(content, (dict, list)):
            content = json.dumps(content, indent=1)
        if isinstance(content, str):
            content = content.encode()
        (folder / name).write_bytes(content)


def main():
    write("legacy_json", legacy_documents())
    write("package", packages())
    write("data_url", data_urls())
    write("hand_over", hand_over_messages())
    write("http_request", http_requests())


if __name__ == "__main__":
    main()
