#!/usr/bin/env python3
"""The layer drawing of docs/contributing.md says what the folders' READMEs say: every line it
draws from a folder to another is one the folder's "May use:" line allows, and every folder or
header a library folder's "May use:" line names is below it in the drawing.

    layer_diagram.py SOURCE_DIR
"""

from __future__ import annotations

import re
import sys
from pathlib import Path

NAME = re.compile(r"[a-z_]+(?:/[a-z_]+\.h)?")


def Drawing(page: str) -> list[str]:
    text = page.split("the library's layers are:", 1)[1]
    return text.split("```text\n", 1)[1].split("\n```", 1)[0].split("\n")


def Edges(rows: list[str]) -> set[tuple[str, str]]:
    """(upper, lower) for every line of the drawing."""
    grid = [row.ljust(max(map(len, rows))) for row in rows]
    names: dict[tuple[int, int], str] = {}  # (row, column of its last character) -> name
    covers: dict[tuple[int, int], str] = {}  # (row, any column of it) -> name
    starts: list[tuple[int, int, str]] = []
    for r, row in enumerate(grid):
        for m in NAME.finditer(row):
            names[(r, m.end() - 1)] = m.group()
            starts.append((r, m.start(), m.group()))
            for c in range(m.start(), m.end()):
                covers[(r, c)] = m.group()

    def Left(r: int, c: int) -> tuple[int, str]:
        """Left from column c (exclusive) over spaces and horizontal lines: where that ends."""
        c -= 1
        while c >= 0 and grid[r][c] in "─ ":
            c -= 1
        return c, grid[r][c] if c >= 0 else ""

    def NameLeftOf(r: int, c: int) -> str | None:
        end, _ = Left(r, c)
        return names.get((r, end))

    def HangsFrom(r: int, c: int) -> str | None:
        """Up column c through vertical lines to the branch or corner they hang from (the name
        left of it), or to the name they hang under."""
        r -= 1
        while r >= 0 and grid[r][c] in "│├":
            r -= 1
        if r < 0:
            return None
        return NameLeftOf(r, c) if grid[r][c] in "┬┐" else covers.get((r, c))

    edges: set[tuple[str, str]] = set()
    hangs: dict[tuple[int, int], list[str]] = {}  # (row, end) of a name -> what it hangs from
    for r, start, name in starts:
        c, mark = Left(r, start)
        if grid[r][start - 1 : start] == " " and grid[r][max(start - 2, 0)] == ",":
            # "a, b": b hangs where this a hangs.
            parents = hangs.get((r, start - 3), [])
            hangs[(r, start + len(name) - 1)] = parents
            edges.update((parent, name) for parent in parents)
            continue
        if not mark or "─" not in grid[r][c + 1 : start]:
            continue  # nothing leads to it: the top of the drawing, or a remark beside a name
        parents: list[str | None]
        if mark in "├└":
            parents = [HangsFrom(r, c)]
        elif mark == "┬":
            parents = [NameLeftOf(r, c)]
        elif mark == "┴":
            parents = [NameLeftOf(r, c), HangsFrom(r, c)]
        else:
            parents = [names.get((r, c))]
        hangs[(r, start + len(name) - 1)] = [parent for parent in parents if parent]
        edges.update((parent, name) for parent in parents if parent)
    return edges


def MayUse(source: Path, folder: str) -> list[str]:
    """The folders (as `x/`) and headers a folder's README's "May use:" sentence names."""
    text = (source / folder / "README.md").read_text()
    sentence = re.search(r"May use:(.*?)(?:\.(?:\s|$)|\n\s*\n|$)", text, re.S).group(1)
    return re.findall(r"`([^`]+)`", sentence)


def main() -> int:
    source = Path(sys.argv[1])
    edges = Edges(Drawing((source / "docs" / "contributing.md").read_text()))
    folders = {name for edge in edges for name in edge if "/" not in name}
    below: dict[str, set[str]] = {}
    for upper, lower in edges:
        below.setdefault(upper, set()).add(lower)

    def Reach(folder: str) -> set[str]:
        seen, todo = set(), [folder]
        while todo:
            for lower in below.get(todo.pop(), ()):
                if lower not in seen:
                    seen.add(lower)
                    todo.append(lower)
        return seen

    faults = []
    for upper, lower in sorted(edges):
        # The drawing's line is allowed when the README names the folder, or the header, or a
        # folder whose own line it extends to ("and what they use", "through it").
        allowed = set()
        todo = [upper]
        while todo:
            folder = todo.pop()
            for token in MayUse(source, folder):
                head = token.rstrip("/").split("/")[0] if token.endswith("/") else token
                if head not in allowed:
                    allowed.add(head)
                    if token.endswith("/") and (source / head / "README.md").is_file():
                        text = (source / folder / "README.md").read_text()
                        if "what they use" in text or "through it" in text:
                            todo.append(head)
        if lower not in allowed:
            faults.append(f"the drawing puts {lower} below {upper}, which {upper}/README.md "
                          "does not allow")
    for folder in sorted(folders):
        for token in MayUse(source, folder):
            name = token.rstrip("/")
            if name.split("/")[0] == "include" or not (source / name.split("/")[0]).is_dir():
                continue
            if name not in Reach(folder):
                faults.append(f"{folder}/README.md allows {token}, which the drawing does not "
                              f"put below {folder}")
    for fault in faults:
        print(f"docs/contributing.md: {fault}")
    if faults:
        return 1
    print(f"docs/contributing.md: the layer drawing's {len(edges)} lines keep to the READMEs")
    return 0


if __name__ == "__main__":
    sys.exit(main())
