#!/usr/bin/env python3
"""Packages that come out byte for byte the same from every build of a commit.

    reproducible_archive.py normalize ARCHIVE...   rewrite each .zip / .tar.gz in place
    reproducible_archive.py zip OUT.zip DIR        DIR's files, under DIR's name

Every entry gets the commit's time (SOURCE_DATE_EPOCH, else the time of the
last commit of this source tree), a fixed mode (0755 where the file was
executable, else 0644), owner root (uid and gid 0), and the entries are in
the order of their names. The gzip header carries the same time and no file
name. Times are written in UTC, whatever the builder's time zone.
"""

import gzip
import io
import os
import subprocess
import sys
import tarfile
import time
import zipfile

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# A zip entry's time cannot lie before 1980.
EARLIEST = 315532800


def epoch():
    given = os.environ.get("SOURCE_DATE_EPOCH", "").strip()
    if given:
        return max(int(given), EARLIEST)
    try:
        out = subprocess.run(["git", "-C", SOURCE, "log", "-1", "--format=%ct"], capture_output=True, text=True,
                             check=True).stdout.strip()
        return max(int(out), EARLIEST)
    except (OSError, subprocess.CalledProcessError, ValueError):
        return EARLIEST


def fixed_mode(mode, is_dir):
    return 0o755 if is_dir or mode & 0o111 else 0o644


def write_zip(path, entries, when):
    """entries: (name, data or None for a folder, mode)."""
    stamp = time.gmtime(when)[:6]
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as z:
        for name, data, mode in sorted(entries, key=lambda e: e[0].encode("utf-8")):
            info = zipfile.ZipInfo(name + ("/" if data is None and not name.endswith("/") else ""), stamp)
            info.create_system = 3  # the mode below is a Unix one
            if data is None:
                info.external_attr = (0o040000 | 0o755) << 16 | 0x10
                z.writestr(info, b"")
            else:
                info.external_attr = (0o100000 | mode) << 16
                info.compress_type = zipfile.ZIP_DEFLATED
                z.writestr(info, data, compresslevel=9)
    with open(path, "wb") as f:
        f.write(buffer.getvalue())


def write_tgz(path, entries, when):
    raw = io.BytesIO()
    with tarfile.open(fileobj=raw, mode="w", format=tarfile.PAX_FORMAT, encoding="utf-8") as t:
        for name, data, mode in sorted(entries, key=lambda e: e[0].encode("utf-8")):
            info = tarfile.TarInfo(name.rstrip("/"))
            info.mtime = when
            info.mode = mode
            info.uid = info.gid = 0
            info.uname = info.gname = "root"
            if data is None:
                info.type = tarfile.DIRTYPE
                t.addfile(info)
            else:
                info.size = len(data)
                t.addfile(info, io.BytesIO(data))
    packed = io.BytesIO()
    with gzip.GzipFile(filename="", mode="wb", fileobj=packed, compresslevel=9, mtime=when) as g:
        g.write(raw.getvalue())
    with open(path, "wb") as f:
        f.write(packed.getvalue())


def read_zip(path):
    entries = []
    with zipfile.ZipFile(path) as z:
        for info in z.infolist():
            is_dir = info.is_dir()
            unix = info.external_attr >> 16 if info.create_system == 3 else 0
            entries.append((info.filename, None if is_dir else z.read(info), fixed_mode(unix, is_dir)))
    return entries


def read_tgz(path):
    entries = []
    with tarfile.open(path, "r:gz") as t:
        for info in t.getmembers():
            if info.isdir():
                entries.append((info.name, None, 0o755))
            elif info.isfile():
                entries.append((info.name, t.extractfile(info).read(), fixed_mode(info.mode, False)))
            else:
                sys.exit(f"reproducible_archive: {path}: {info.name} is neither a file nor a folder")
    return entries


def normalize(path, when):
    if path.endswith(".zip"):
        write_zip(path, read_zip(path), when)
    elif path.endswith((".tar.gz", ".tgz")):
        write_tgz(path, read_tgz(path), when)
    else:
        sys.exit(f"reproducible_archive: {path}: neither a .zip nor a .tar.gz")


def zip_folder(out, folder, when):
    folder = os.path.abspath(folder)
    top = os.path.basename(folder)
    entries = [(top, None, 0o755)]
    for root, dirs, files in os.walk(folder):
        for d in dirs:
            entries.append((os.path.relpath(os.path.join(root, d), os.path.dirname(folder)).replace(os.sep, "/"),
                            None, 0o755))
        for name in files:
            full = os.path.join(root, name)
            with open(full, "rb") as f:
                data = f.read()
            rel = os.path.relpath(full, os.path.dirname(folder)).replace(os.sep, "/")
            entries.append((rel, data, fixed_mode(os.stat(full).st_mode, False)))
    write_zip(out, entries, when)


def main(argv):
    if len(argv) >= 2 and argv[0] == "normalize":
        for path in argv[1:]:
            normalize(path, epoch())
        return 0
    if len(argv) == 3 and argv[0] == "zip":
        zip_folder(argv[1], argv[2], epoch())
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
