"""Reads a Wine prefix as data: its registry files and its drive C.

Wine keeps the registry in three text files in the prefix (system.reg: HKEY_LOCAL_MACHINE,
user.reg: HKEY_CURRENT_USER, userdef.reg: the default user), written when the prefix's Wine
server ends (`wineserver -k` ends it and writes them at once). Each key is a line
`[Path\\\\Of\\\\Key] SECONDS`, then `#time=...` and `#class=...` lines, then its values, one a
line (long ones go on over lines ending in a backslash), a blank line after the last.

    registry = ReadRegistry(prefix)          {(hive, key): {value name: value text}}
    Listing(prefix)                          one line per file, folder, key and value
"""

from __future__ import annotations

import os
import re
from pathlib import Path

HIVES = {"system.reg": "HKLM", "user.reg": "HKCU", "userdef.reg": "HKU\\.Default"}
KEY_LINE = re.compile(r"^\[(.*)\](?: \d+)?$")
VALUE_LINE = re.compile(r'^(@|"(?:[^"\\]|\\.)*")=(.*)$')

Registry = dict[tuple[str, str], dict[str, str]]


def _Unescape(text: str) -> str:
    """A quoted name or string of a .reg file, as Wine writes it (\\\\, \\", \\n, \\t, \\xNNNN)."""
    out, index = [], 0
    while index < len(text):
        c = text[index]
        if c == "\\" and index + 1 < len(text):
            n = text[index + 1]
            if n == "x":
                digits = re.match(r"[0-9a-fA-F]{1,4}", text[index + 2:])
                out.append(chr(int(digits.group(0), 16)))
                index += 2 + len(digits.group(0))
                continue
            out.append({"n": "\n", "r": "\r", "t": "\t", "0": "\0"}.get(n, n))
            index += 2
            continue
        out.append(c)
        index += 1
    return "".join(out)


def ReadHive(path: Path) -> dict[str, dict[str, str]]:
    """The keys of one registry file: {key path: {value name ('' the default): value text}}.

    A value's text is as the file writes it after the '=' (`"text"`, `dword:0000000a`,
    `hex:01,02`, `str(2):"..."`), its continuation lines joined."""
    keys: dict[str, dict[str, str]] = {}
    current: dict[str, str] | None = None
    pending = ""
    for raw in path.read_text(encoding="utf-8", errors="surrogateescape").split("\n"):
        line = pending + raw
        pending = ""
        # Wine wraps only the lists of bytes, after a comma.
        if current is not None and line.rstrip().endswith(",\\"):
            pending = line.rstrip()[:-1]
            continue
        match = KEY_LINE.match(line)
        if match:
            current = keys.setdefault(_Unescape(match.group(1)), {})
            continue
        if current is None or not line or line.startswith("#") or line.startswith(";"):
            continue
        match = VALUE_LINE.match(line)
        if match:
            name = "" if match.group(1) == "@" else _Unescape(match.group(1)[1:-1])
            text = match.group(2).strip()
            if text.startswith("hex"):
                text = re.sub(r",\s+", ",", text)
            current[name] = text
    return keys


def ReadRegistry(prefix: Path) -> Registry:
    registry: Registry = {}
    for file, hive in HIVES.items():
        if (prefix / file).is_file():
            for key, values in ReadHive(prefix / file).items():
                registry[(hive, key)] = values
    return registry


def StringValue(text: str) -> str | None:
    """The string of a REG_SZ value's text, or None for any other type."""
    if len(text) >= 2 and text[0] == '"' and text[-1] == '"':
        return _Unescape(text[1:-1])
    return None


def Files(prefix: Path) -> list[str]:
    """Every folder (ending in '/') and file of the prefix's drive C, with each file's size."""
    root = prefix / "drive_c"
    lines = []
    for folder, folders, files in os.walk(root):
        here = Path(folder).relative_to(root)
        for name in folders:
            lines.append(f"C:/{(here / name).as_posix()}/")
        for name in files:
            path = Path(folder) / name
            size = path.lstat().st_size if not path.is_symlink() else 0
            lines.append(f"C:/{(here / name).as_posix()} ({size} bytes)")
    return sorted(lines)


def Listing(prefix: Path) -> list[str]:
    """The prefix as lines: its drive C's files and folders, then every registry key and value."""
    lines = Files(prefix)
    registry = ReadRegistry(prefix)
    # The files name a key only where it has values or no subkeys: its parents are there too.
    for (hive, key) in list(registry):
        parts = key.split("\\")
        for length in range(1, len(parts)):
            registry.setdefault((hive, "\\".join(parts[:length])), {})
    for (hive, key) in sorted(registry):
        lines.append(f"{hive}\\{key}")
        for name, text in sorted(registry[(hive, key)].items()):
            lines.append(f"{hive}\\{key} : {name or '@'} = {text}")
    return lines
