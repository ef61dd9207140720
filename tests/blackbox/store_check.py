"""Reads a store the way tamberlock's format describes it, for checks."""

import json
import os


def load_log(store):
    with open(os.path.join(store, "logs.json"), "rb") as f:
        return json.loads(f.read())


def load_tree(store, name):
    with open(os.path.join(store, "trees", name + ".json"), "rb") as f:
        return json.loads(f.read())


def blob(store, name):
    with open(os.path.join(store, "files", name), "rb") as f:
        return f.read()


def blob_names(store):
    folder = os.path.join(store, "files")
    return sorted(os.listdir(folder)) if os.path.isdir(folder) else []


def save_point_contents(store, name):
    """{relative path with "/": bytes} of a save point."""
    return {key.replace("\\", "/"): blob(store, value)
            for key, value in load_tree(store, name).items()}


def check_consistent(testcase, store):
    """Every log entry has a tree file whose blobs all exist; returns the log."""
    log = load_log(store) if os.path.exists(os.path.join(store, "logs.json")) else []
    testcase.assertIsInstance(log, list)
    for entry in log:
        tree = load_tree(store, entry["name"])
        for key, value in tree.items():
            testcase.assertTrue(os.path.isfile(os.path.join(store, "files", value)),
                                f"{entry['name']}: {key} -> {value} missing")
    return log
