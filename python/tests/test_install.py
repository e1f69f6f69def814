"""Both ways to install the package, as the README gives them: pip from the source folder
without the network, and cmake --install beside the library."""

from __future__ import annotations

import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest
from conftest import PACKAGE_PARENT, run_python

LISTING = """
    import quvira
    library = quvira.load_library()
    print(quvira.__file__)
    print(library.path)
    with quvira.open_camera(device="sim") as cam:
        print([(p.number, p.kind, p.read().shape) for p in cam.pictures][-1])
"""


def test_pip_install_without_network(tmp_path: Path) -> None:
    # A copy of the source folder: pip builds in the folder it is given.
    source = tmp_path / "source"
    leave_out = shutil.ignore_patterns("__pycache__", ".mypy_cache", "build", "*.egg-info")
    shutil.copytree(PACKAGE_PARENT, source, ignore=leave_out)
    environment = tmp_path / "env"
    # The system's pip serves the environment through its system site packages.
    subprocess.run(
        [sys.executable, "-m", "venv", "--system-site-packages", "--without-pip", environment],
        check=True,
    )
    python = environment / "bin" / "python"
    installed = subprocess.run(
        [python, "-m", "pip", "install", "-q", "--no-build-isolation", "--no-index", source],
        capture_output=True,
        text=True,
    )
    assert installed.returncode == 0, installed.stderr
    result = subprocess.run(
        [python, "-c", "import quvira, sys; print(quvira.__file__, quvira.__version__)"],
        capture_output=True,
        text=True,
        env={**os.environ, "PYTHONPATH": ""},
        cwd=tmp_path,
    )
    assert result.returncode == 0, result.stderr
    path, version = result.stdout.split()
    assert Path(path).is_relative_to(environment) and version == "1.0.0"


@pytest.mark.skipif(
    "QUVIRA_TEST_BUILD_DIR" not in os.environ, reason="needs the build folder (run through ctest)"
)
def test_cmake_install_beside_the_library(tmp_path: Path) -> None:
    cmake = os.environ["QUVIRA_TEST_CMAKE"]
    build = os.environ["QUVIRA_TEST_BUILD_DIR"]
    prefix = tmp_path / "prefix"
    for component in ([], ["--component", "python"]):
        subprocess.run(
            [cmake, "--install", build, "--prefix", prefix, *component],
            check=True,
            stdout=subprocess.DEVNULL,
        )
    site = prefix / os.environ["QUVIRA_TEST_PYTHON_DIR"]
    environment = {"PYTHONPATH": str(site), "QUVIRA_LIBRARY": ""}
    package, library, last = run_python(LISTING, environment).splitlines()
    assert Path(package) == site / "quvira" / "__init__.py"
    # Found beside the package, in the installed library folder.
    assert Path(library).resolve().parent.is_relative_to(prefix.resolve())
    assert Path(library).name == "libquvira.so.1"
    assert last == "(7, 'clip', (120, 160, 3))"
