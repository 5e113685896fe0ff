#!/usr/bin/env python3
"""The Qt the Linux program runs on, put beside it: nothing to install.

    bundle_libraries.py PROGRAM NOTE_HEAD DEST --plugins KIND/FILE... --translations FILE...

Copies into DEST/lib every library PROGRAM and the named Qt plugins need,
down to the system's own (below), the plugins into DEST/lib/plugins, Qt's
translations into DEST/lib/translations, each Debian package's copyright
into DEST/lib/licences, and writes DEST/Qt6-packages.txt: NOTE_HEAD, then
each package with its version and the files taken from it. The program
finds the libraries through its RPATH ($ORIGIN/lib) and the plugins through
qt.conf.

The system's own, never copied: the C library, the C++ runtime, the X
client libraries and expat, which every distribution has in its base (the
C library and the X libraries must match the system's kernel and X server;
Debian's expat asks for a newer C library than the rest). The files are
copied as they are: Debian strips them, and the same packages give the same
bytes.
"""

import os
import shutil
import subprocess
import sys

# Debian source packages whose libraries the system gives.
SYSTEM_SOURCES = {"glibc", "libx11", "libxcb", "libxau", "libxdmcp", "libsm", "libice", "expat"}
# The C++ runtime (the rest of GCC's source package, libgomp, is copied).
SYSTEM_PACKAGES = {"libstdc++6", "libgcc-s1"}


def run(*command):
    return subprocess.run(command, capture_output=True, text=True, check=True).stdout


def library_paths():
    """Soname -> file, as the loader of this machine finds it."""
    found = {}
    for line in run("ldconfig", "-p").splitlines():
        name, _, path = line.strip().partition(" => ")
        soname, _, kind = name.partition(" ")
        if "x86-64" in kind and soname not in found:
            found[soname] = path
    return found


def needed(path):
    sonames = []
    for line in run("readelf", "-dW", path).splitlines():
        if "(NEEDED)" in line:
            sonames.append(line.split("[", 1)[1].split("]", 1)[0])
    return sonames


def owners(paths):
    """File -> Debian package, for files under /lib that dpkg may know under /usr/lib or the other way."""
    candidates = {}
    for path in paths:
        real = os.path.realpath(path)
        for form in (path, real, real.replace("/usr/lib/", "/lib/", 1), path.replace("/usr/lib/", "/lib/", 1)):
            candidates.setdefault(form, path)
    result = subprocess.run(["dpkg", "-S", *sorted(candidates)], capture_output=True, text=True)
    found = {}
    for line in result.stdout.splitlines():
        package, _, file = line.partition(": ")
        if file in candidates and ", " not in package:
            found.setdefault(candidates[file], package.split(":")[0])
    missing = [p for p in paths if p not in found]
    if missing:
        sys.exit(f"bundle_libraries: no Debian package holds {', '.join(missing)}")
    return found


def package_facts(packages):
    """Package -> (source package, version)."""
    out = run("dpkg-query", "-W", "-f=${Package} ${source:Package} ${Version}\\n", *sorted(packages))
    facts = {}
    for line in out.splitlines():
        package, source, version = line.split()
        facts[package] = (source, version)
    return facts


def closure(roots, paths):
    """The libraries the roots need, the system's own left out (with what they need)."""
    reachable = set()
    for root in roots:
        for line in run("ldd", root).splitlines():
            if " => /" in line:
                reachable.add(line.split(" => ")[1].split(" (")[0])
    package_of = owners(sorted(reachable))
    facts = package_facts(set(package_of.values()))
    bundled, system = {}, {"ld-linux-x86-64.so.2"}
    queue = list(roots)
    while queue:
        for soname in needed(queue.pop()):
            if soname in bundled or soname in system:
                continue
            path = paths.get(soname)
            if path not in package_of:
                sys.exit(f"bundle_libraries: {soname} is not on this machine")
            owner = package_of[path]
            if facts[owner][0] in SYSTEM_SOURCES or owner in SYSTEM_PACKAGES:
                system.add(soname)
            else:
                bundled[soname] = path
                queue.append(path)
    return bundled


def system_name():
    for line in open("/etc/os-release", encoding="utf-8"):
        key, _, value = line.strip().partition("=")
        if key == "PRETTY_NAME":
            return value.strip('"')
    return "this machine"


def copy(source, target):
    os.makedirs(os.path.dirname(target), exist_ok=True)
    shutil.copyfile(os.path.realpath(source), target)
    os.chmod(target, 0o755 if target.endswith(".so") or ".so." in target else 0o644)


def main(argv):
    program, note_head, dest = argv[:3]
    rest = argv[3:]
    plugins = rest[rest.index("--plugins") + 1:rest.index("--translations")]
    translations = rest[rest.index("--translations") + 1:]
    plugin_dir = run("qtpaths6", "--query", "QT_INSTALL_PLUGINS").strip()
    translation_dir = run("qtpaths6", "--query", "QT_INSTALL_TRANSLATIONS").strip()

    sources = {os.path.join(plugin_dir, p): os.path.join("lib", "plugins", p) for p in plugins}
    sources.update({os.path.join(translation_dir, t): os.path.join("lib", "translations", t) for t in translations})
    bundled = closure([program, *[p for p in sources if p.endswith(".so")]], library_paths())
    sources.update({path: os.path.join("lib", soname) for soname, path in bundled.items()})

    package_of = owners(list(sources))
    facts = package_facts(set(package_of.values()))
    files = {}
    for source, target in sources.items():
        copy(source, os.path.join(dest, target))
        files.setdefault(package_of[source], []).append(target)
    head = open(note_head, encoding="utf-8").read().rstrip("\n")
    lines = [head.replace("@SYSTEM@", system_name()), ""]
    for package in sorted(files):
        licence = os.path.join("lib", "licences", package + ".txt")
        copy(os.path.join("/usr/share/doc", package, "copyright"), os.path.join(dest, licence))
        lines.append(f"{package} {facts[package][1]} (licence: {licence})")
        lines += [f"  {file}" for file in sorted(files[package])]
    with open(os.path.join(dest, "Qt6-packages.txt"), "w", encoding="utf-8", newline="\n") as note:
        note.write("\n".join(lines) + "\n")
    os.chmod(os.path.join(dest, "Qt6-packages.txt"), 0o644)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
