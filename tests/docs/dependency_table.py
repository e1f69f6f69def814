#!/usr/bin/env python3
"""The dependency table of docs/packages.md names exactly the packages scripts/setup-deps.sh
installs: a package added to one and not the other fails here.

    dependency_table.py SOURCE_DIR
"""

from __future__ import annotations

import re
import sys
from pathlib import Path


def ScriptPackages(script: str) -> set[str]:
    """Every package of the script's `all` set, the optional ones included."""
    body = script.split("\nall)", 1)[1].split("\n    ;;", 1)[0]
    names: set[str] = set()
    for group in re.findall(r"packages\+?=\(([^)]*)\)", body):
        names.update(group.split())
    return names


def TablePackages(page: str) -> set[str]:
    section = page.split("\n## Dependencies\n", 1)[1]
    table = section[section.index("\n|") + 1:].split("\n\n", 1)[0]  # the section's first table
    names: set[str] = set()
    for row in table.splitlines():
        cells = [cell.strip() for cell in row.strip().strip("|").split("|")]
        if not row.startswith("|") or cells[0] in ("Package", "") or set(cells[0]) <= set("-"):
            continue
        first = re.sub(r"\(optional\)", "", cells[0])
        names.update(name.strip() for name in first.split(",") if name.strip())
    return names


def main() -> int:
    source = Path(sys.argv[1])
    script = ScriptPackages((source / "scripts" / "setup-deps.sh").read_text())
    table = TablePackages((source / "docs" / "packages.md").read_text())
    if script == table:
        print(f"docs/packages.md lists the {len(script)} packages of scripts/setup-deps.sh")
        return 0
    if script - table:
        print(f"installed by scripts/setup-deps.sh, missing from docs/packages.md: {sorted(script - table)}")
    if table - script:
        print(f"in docs/packages.md, not installed by scripts/setup-deps.sh: {sorted(table - script)}")
    return 1


if __name__ == "__main__":
    sys.exit(main())
