#!/usr/bin/env bash
# Every top-level folder's C and C++ files include only what the folder's README allows: the
# first sentence of its "May use:" paragraph names the folders (`pipeline/`) and single headers
# (`api/stored_still.h`) it may include; "and what they use" or "through it" extends a list to
# what the named folders may use in turn; "every"/"everything" allows every folder. A folder's
# own files are always allowed, and includes that name no folder of the tree (the standard
# library, system and third-party headers) are not checked. A quoted include is looked up beside
# the including file first, as the compiler does, so "../decode/x.h" counts as decode/x.h. A
# folder of C or C++ sources whose README is missing or states no "May use:" line fails the step:
# its layer is unstated, so nothing could tell whether its includes keep to one.
set -euo pipefail
cd "$(dirname "$0")/../.."
if ! command -v python3 > /dev/null; then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends python3
fi
python3 - "$@" <<'EOF'
import os, re, subprocess, sys

files = subprocess.run(["git", "ls-files", "-z", "--", "*.c", "*.cpp", "*.h"], check=True,
                       capture_output=True).stdout.decode().split("\0")
files = [f for f in files if f]
folders = sorted(d for d in os.listdir(".") if os.path.isdir(d) and not d.startswith(".")
                 and not d.startswith("build"))

def rule(folder):
    """(allowed folders, allowed files, extend, everything) or a reason it has none."""
    readme = os.path.join(folder, "README.md")
    if not os.path.isfile(readme):
        return "has no README.md"
    text = open(readme, encoding="utf-8").read()
    m = re.search(r"May use:(.*?)(?:\.(?:\s|$)|\n\s*\n|$)", text, re.S)
    if not m:
        return "has no \"May use:\" line in its README.md"
    sentence = " ".join(m.group(1).split())
    allowed_dirs, allowed_files = set(), set()
    for token in re.findall(r"`([^`]+)`", sentence):
        head = token.split("/")[0]
        if "/" not in token or head not in folders:
            continue
        if token.endswith("/"):
            allowed_dirs.add(head)
        else:
            allowed_files.add(token)
    extend = "what they use" in sentence or "through it" in sentence
    everything = re.search(r"\bevery(thing| library folder)\b", sentence) is not None
    return allowed_dirs, allowed_files, extend, everything

rules, unstated = {}, []
for folder in folders:
    r = rule(folder)
    if isinstance(r, str):
        if any(f.startswith(folder + "/") for f in files):
            unstated.append(f"{folder}/ {r}, so its includes cannot be checked")
    else:
        rules[folder] = r

def closure(folder, seen=None):
    """The folders and files `folder` may include."""
    seen = seen if seen is not None else set()
    if folder in seen or folder not in rules:
        return set(), set(), False
    seen.add(folder)
    dirs, single, extend, everything = rules[folder]
    dirs, single = set(dirs) | {folder}, set(single)
    if extend:
        for d in list(dirs - {folder}):
            more_dirs, more_files, more_all = closure(d, seen)
            dirs |= more_dirs
            single |= more_files
            everything = everything or more_all
    return dirs, single, everything

include = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]')

def resolve(path, quote, target):
    """The tree path an include names: beside the including file first for a quoted include
    (as the compiler looks), else from the top of the tree (the build's include folder)."""
    if target == "quvira.h":
        return "include/quvira.h"
    if quote == '"':
        beside = os.path.normpath(os.path.join(os.path.dirname(path), target))
        if os.path.isfile(beside) or target.startswith("."):
            return beside
    return os.path.normpath(target)

faults = []
for path in files:
    folder = path.split("/")[0]
    if folder not in rules:
        continue
    dirs, single, everything = closure(folder)
    if everything:
        continue
    for number, line in enumerate(open(path, encoding="utf-8", errors="replace"), 1):
        m = include.match(line)
        if not m:
            continue
        target = resolve(path, m.group(1), m.group(2))
        head = target.split("/")[0]
        if "/" not in target or head not in folders:
            continue
        if head in dirs or target in single:
            continue
        faults.append(f"{path}:{number}: includes {target}, which {folder}/README.md's "
                      f"\"May use:\" line does not allow")

for note in unstated:
    print(f"layering: {note}")
for fault in faults:
    print(fault)
checked = sum(1 for f in files if f.split("/")[0] in rules)
if faults or unstated:
    if faults:
        print(f"layering: {len(faults)} includes outside what the folders' READMEs allow")
    if unstated:
        print(f"layering: {len(unstated)} folders of sources state no \"May use:\" line")
    sys.exit(1)
print(f"layering: {checked} files of {len(rules)} folders include only what their READMEs allow")
EOF
