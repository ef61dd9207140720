"""Stores written by hand, in the store's format, for tests of the readers."""

import json
import os


def write_log(store, entries):
    """logs.json as a compact JSON array; `entries` are dicts (or None) or
    the raw text of the file."""
    os.makedirs(store, exist_ok=True)
    text = entries if isinstance(entries, str) else json.dumps(entries, separators=(",", ":"))
    with open(os.path.join(store, "logs.json"), "w", newline="") as f:
        f.write(text)


def write_store(store, saves):
    """`saves`: list of (name, message, {relative path: bytes or str}). Writes
    one blob per distinct content, a tree file per save point and the log."""
    blobs = {}
    entries = []
    os.makedirs(os.path.join(store, "trees"), exist_ok=True)
    os.makedirs(os.path.join(store, "files"), exist_ok=True)
    for name, message, files in saves:
        tree = {}
        for rel, content in files.items():
            data = content.encode() if isinstance(content, str) else content
            if data not in blobs:
                blobs[data] = f"{len(blobs) + 1}.tmbrf"
                with open(os.path.join(store, "files", blobs[data]), "wb") as f:
                    f.write(data)
            tree[rel] = blobs[data]
        with open(os.path.join(store, "trees", name + ".json"), "w") as f:
            f.write(json.dumps(tree, separators=(",", ":"), sort_keys=True))
        entries.append({"datetime": "2026-01-02 03:04:05 UTC", "msg": message, "name": name})
    write_log(store, entries)
