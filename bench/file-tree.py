"""A new user's file-tree tool, the twin of file-tree.vum: walks a folder,
counting its files and their bytes, and with `hash` also gives each file's
SHA-256 and one digest over the sorted list of paths and digests.

    python3 file-tree.py hash|walk FOLDER
"""
import hashlib
import os
import sys

hashing = sys.argv[1] == "hash"
root = sys.argv[2]
files = 0
size = 0
listing = []

for folder, dirs, names in os.walk(root):
    relative = os.path.relpath(folder, root)
    relative = "" if relative == "." else relative + "/"
    for name in names:
        path = os.path.join(folder, name)
        files += 1
        if hashing:
            with open(path, "rb") as f:
                data = f.read()
            size += len(data)
            listing.append(f"{relative}{name} {hashlib.sha256(data).hexdigest()}")
        else:
            size += os.path.getsize(path)

print("files", files)
print("bytes", size)
if hashing:
    listing.sort()
    text = "".join(line + "\n" for line in listing)
    print("digest", hashlib.sha256(text.encode("utf-8")).hexdigest())
