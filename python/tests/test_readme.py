"""The examples of docs/python.md run as written, each in a process of its own."""

from __future__ import annotations

import importlib.util
import re
from pathlib import Path

import numpy as np
import pytest
from conftest import SOURCE_DIR, run_python


def examples() -> list[str]:
    page = (SOURCE_DIR / "docs" / "python.md").read_text()
    return re.findall(r"```python\n(.*?)```", page, re.S)


def example(words: str) -> str:
    (found,) = [code for code in examples() if words in code]
    return found


def needs(module: str) -> None:
    if importlib.util.find_spec(module) is None:
        pytest.skip(f"{module} is not installed")


def test_every_example_is_run_here() -> None:
    assert len(examples()) == 4


def test_list_and_pull(tmp_path: Path) -> None:
    output = run_python(f"import os; os.chdir({str(tmp_path)!r})\n" + example("np.save"))
    lines = output.splitlines()
    assert lines[0] == "Status(level=8, status_byte=0)" and lines[1] == "1 still 640 480"
    clip = np.load(tmp_path / "pulled" / "pic-0007.npy")
    assert clip.shape == (6, 120, 160, 3)
    assert len(list((tmp_path / "pulled").iterdir())) == 7


def test_live_pictures() -> None:
    lines = run_python(example("open_live")).splitlines()
    assert len(lines) == 30 and all(line.startswith("(240, 320, 3) [") for line in lines)


@pytest.mark.parametrize("module, words", [("PIL", "Image.fromarray"), ("cv2", "cv2.imwrite")])
def test_picture_into_another_library(tmp_path: Path, module: str, words: str) -> None:
    needs(module)
    run_python(f"import os; os.chdir({str(tmp_path)!r})\n" + example(words))
    written = (tmp_path / "first.png").read_bytes()
    assert written.startswith(b"\x89PNG")
    if module == "PIL":
        from PIL import Image

        with Image.open(tmp_path / "first.png") as image:
            assert image.size == (640, 480) and image.mode == "RGB"
