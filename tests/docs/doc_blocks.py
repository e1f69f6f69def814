#!/usr/bin/env python3
"""Runs the shell and code blocks of the documentation as a reader would, in page order.

Every fenced block of README.md and docs/*.md says how it is tested, in an HTML comment on the
line before it (the rendered page does not show it):

    <!-- test: run -->                  a shell block, run with bash (stops at the first failure)
    <!-- test: run; prints: REGEX -->   the same, and what it prints must have a line that REGEX
                                        matches (a benchmark must have measured something)
    <!-- test: file: PATH -->           the block is the file PATH, written before the next blocks
    <!-- test: output of: COMMAND -->   the block is what COMMAND prints (blank lines aside)
    <!-- test: FILE -->                 a test file of the tree runs the block (it must name the page)
    <!-- test: ci-step NAME; ... -->    a step of .ci/steps runs the block (what follows the ';'
                                        says how), through this script's --ci-step NAME

The blocks of the pages given run in one scratch folder: a copy of the source tree (so that a
block may build, install or write files as a reader's checkout would let it), with `build`
linked to the build folder, and HOME inside the scratch folder. A CI step runs its blocks with
--in-place instead, in the clean clone it works in, so that a block finds what the step built
before it (the Debian packages' build, the Windows build). `sudo` runs the command as it is (CI
runs as root). A block without a comment (a `text` block too: a drawing or a listing is tested
by a test file that reads it), or with one this script does not know, fails.

    doc_blocks.py --source DIR --build DIR [--ci-step NAME [--in-place]] PAGE...
"""

from __future__ import annotations

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
from dataclasses import dataclass
from pathlib import Path

DIRECTIVE = re.compile(r"^<!--\s*test:\s*(.*?)\s*-->$")
FENCE = re.compile(r"^```(\S*)")
BLOCK_SECONDS = 900


@dataclass
class Block:
    page: str
    line: int
    language: str
    directive: str | None
    text: str

    def where(self) -> str:
        return f"{self.page}:{self.line}"


def ReadBlocks(source: Path, page: str) -> list[Block]:
    blocks: list[Block] = []
    lines = (source / page).read_text().split("\n")
    index = 0
    while index < len(lines):
        fence = FENCE.match(lines[index])
        if not fence:
            index += 1
            continue
        previous = lines[index - 1].strip() if index else ""
        directive = DIRECTIVE.match(previous)
        end = index + 1
        while end < len(lines) and lines[end].strip() != "```":
            end += 1
        if end == len(lines):
            raise SystemExit(f"{page}:{index + 1}: the block is never closed")
        blocks.append(Block(page, index + 1, fence.group(1), directive.group(1) if directive else None,
                            "\n".join(lines[index + 1:end]) + "\n"))
        index = end + 1
    return blocks


def MakeScratch(source: Path, build: Path, scratch: Path, in_place: bool) -> dict[str, str]:
    def LeaveOut(folder: str, names: list[str]) -> list[str]:
        top = Path(folder) == source
        return [n for n in names if n == ".git" or n == "__pycache__" or (top and n.startswith("build"))]

    if in_place:
        (scratch / "tree").symlink_to(source)
    else:
        tree = scratch / "tree"
        shutil.copytree(source, tree, ignore=LeaveOut, symlinks=True)
        (tree / "build").symlink_to(build)
    shims = scratch / "shims"
    shims.mkdir()
    sudo = shims / "sudo"
    sudo.write_text('#!/bin/sh\nexec "$@"\n')
    sudo.chmod(0o755)
    home = scratch / "home"
    home.mkdir()
    environment = dict(os.environ)
    environment.update(HOME=str(home), PATH=f"{shims}:{environment.get('PATH', '/usr/bin:/bin')}")
    for variable in ("QUVIRA_DEVICE", "QUVIRA_REGISTRY", "QUVIRA_LIBRARY", "PYTHONPATH"):
        environment.pop(variable, None)
    return environment


def Shell(command: str, cwd: Path, environment: dict[str, str]) -> subprocess.CompletedProcess:
    return subprocess.run(["bash", "-e", "-o", "pipefail", "-c", command], cwd=cwd, env=environment,
                          capture_output=True, text=True, timeout=BLOCK_SECONDS)


def Fail(block: Block, why: str, result: subprocess.CompletedProcess | None = None) -> None:
    print(f"{block.where()}: {why}", file=sys.stderr)
    if result is not None:
        print(f"--- block\n{block.text}--- stdout\n{result.stdout}--- stderr\n{result.stderr}",
              file=sys.stderr)
    raise SystemExit(1)


def Perform(block: Block, how: str, tree: Path, environment: dict[str, str]) -> None:
    run, _, prints = how.partition(";")
    if run.strip() == "run" and (not prints or prints.strip().startswith("prints:")):
        if block.language not in ("sh", "bash"):
            Fail(block, f"'run' is for shell blocks, not '{block.language}'")
        result = Shell(block.text, tree, environment)
        if result.returncode != 0:
            Fail(block, f"the block failed with exit code {result.returncode}", result)
        wanted = prints.strip()[len("prints:"):].strip()
        if wanted:
            # Colour codes that a program writes even into a pipe are not part of a line.
            plain = re.sub(r"\x1b\[[0-9;]*m", "", result.stdout)
            if not re.search(wanted, plain, re.M):
                Fail(block, f"the block printed no line that '{wanted}' matches", result)
            print(f"{block.where()}: ran and printed what '{wanted}' matches", flush=True)
            return
        print(f"{block.where()}: ran", flush=True)
    elif how.startswith("file:"):
        path = tree / how[len("file:"):].strip()
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(block.text)
        print(f"{block.where()}: wrote {path.relative_to(tree)}", flush=True)
    elif how.startswith("output of:"):
        result = Shell(how[len("output of:"):].strip(), tree, environment)
        if result.returncode != 0:
            Fail(block, "the command of 'output of' failed", result)

        def Lines(text: str) -> list[str]:
            return [line.rstrip() for line in text.split("\n") if line.strip()]

        if Lines(result.stdout) != Lines(block.text):
            Fail(block, "the block differs from what its command prints", result)
        print(f"{block.where()}: same as its command's output")
    else:
        Fail(block, f"unknown test directive '{how}'")


def CheckClaimed(block: Block, source: Path) -> None:
    """A block that another test runs: that test, or CI step, must really take it."""
    directive = block.directive or ""
    if directive.startswith("ci-step "):
        step = directive[len("ci-step "):].split(";")[0].strip()
        script = source / ".ci" / "steps" / f"{step}.sh"
        if not script.is_file() or f"--ci-step {step}" not in script.read_text():
            Fail(block, f"{script.relative_to(source)} does not run the blocks of --ci-step {step}")
        print(f"{block.where()}: run by the CI step {step}")
        return
    test_file = source / directive
    if not test_file.is_file() or Path(block.page).name not in test_file.read_text():
        Fail(block, f"'{directive}' is neither a directive nor a test file that reads {block.page}")
    print(f"{block.where()}: run by {directive}")


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--source", type=Path, required=True)
    parser.add_argument("--build", type=Path, required=True)
    parser.add_argument("--ci-step", help="run only the blocks of this CI step")
    parser.add_argument("--in-place", action="store_true",
                        help="run in the source tree itself (CI steps, in their clean clone)")
    parser.add_argument("--keep", action="store_true", help="keep the scratch folder")
    parser.add_argument("pages", nargs="+")
    arguments = parser.parse_args()
    source, build = arguments.source.resolve(), arguments.build.resolve()

    blocks = [block for page in arguments.pages for block in ReadBlocks(source, page)]
    scratch = Path(tempfile.mkdtemp(prefix="quvira-docs-"))
    try:
        environment = MakeScratch(source, build, scratch, arguments.in_place)
        tree = (scratch / "tree").resolve()
        for block in blocks:
            directive = block.directive
            if directive is None:
                Fail(block, "the block has no <!-- test: ... --> comment: say how it is tested")
            step = None
            if directive.startswith("ci-step "):
                step, _, how = directive[len("ci-step "):].partition(";")
                step, how = step.strip(), how.strip() or "run"
            if arguments.ci_step is not None:
                if step == arguments.ci_step:
                    Perform(block, how, tree, environment)
            elif step is None and (directive == "run" or ":" in directive):
                Perform(block, directive, tree, environment)
            else:
                CheckClaimed(block, source)
    finally:
        if arguments.keep:
            print(f"scratch folder kept: {scratch}")
        else:
            shutil.rmtree(scratch, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
