"""Where the package finds the library, in its order: an explicit path, QUVIRA_LIBRARY, beside
the package, the system's search. Each case loads the library in a process of its own (no
camera starts)."""

from __future__ import annotations

import ctypes
import ctypes.util
import os
import re
import shutil
from pathlib import Path

import pytest
from conftest import PACKAGE_PARENT, SOURCE_DIR, run_python

import quvira

BUILT = os.path.realpath(os.environ["QUVIRA_LIBRARY"])
LOAD = """
    import quvira
    try:
        print(quvira.load_library({argument}).path)
    except quvira.LibraryNotFoundError as error:
        print("LibraryNotFoundError:", error)
"""


def installed_on_system() -> bool:
    try:
        ctypes.CDLL("libquvira.so.1")
        return True
    except OSError:
        return False


@pytest.fixture
def package_with_library(tmp_path: Path) -> Path:
    """A copy of the package with the library in its folder; the folder to import it from."""
    shutil.copytree(PACKAGE_PARENT / "quvira", tmp_path / "quvira",
                    ignore=shutil.ignore_patterns("__pycache__"))
    os.symlink(BUILT, tmp_path / "quvira" / "libquvira.so.1")
    return tmp_path


def test_order(package_with_library: Path, tmp_path: Path) -> None:
    beside = str(package_with_library / "quvira" / "libquvira.so.1")
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    os.symlink(BUILT, elsewhere / "libquvira.so.1")
    cases = [
        # (explicit path, QUVIRA_LIBRARY, LD_LIBRARY_PATH, package folder) -> loaded
        (repr(BUILT), "/no/such/lib.so", "", package_with_library, BUILT),
        ("", BUILT, "", package_with_library, BUILT),
        ("", "", str(elsewhere), package_with_library, beside),
        # Found by the system's search: its path is the full path of the file loaded.
        ("", "", str(elsewhere), PACKAGE_PARENT, str(elsewhere / "libquvira.so.1")),
    ]
    for explicit, variable, search, package, loaded in cases:
        output = run_python(
            LOAD.format(argument=explicit),
            {"QUVIRA_LIBRARY": variable, "LD_LIBRARY_PATH": search, "PYTHONPATH": str(package)},
        )
        assert output.strip() == loaded, (explicit, variable, search, package)


@pytest.mark.parametrize(
    "variable, message",
    [
        ("/no/such/libquvira.so.1", r"cannot load the quvira library '/no/such/libquvira.so.1'"),
        (ctypes.util.find_library("z") or "libz.so.1", r"is not the quvira library: it has no "
         r"function Quvira_Init"),
    ],
    ids=["missing file", "another library"],
)
def test_named_library_that_cannot_serve(variable: str, message: str) -> None:
    """A library named in QUVIRA_LIBRARY is not passed over for one found elsewhere."""
    output = run_python(LOAD.format(argument=""), {"QUVIRA_LIBRARY": variable})
    assert output.startswith("LibraryNotFoundError:") and re.search(message, output)


def test_no_library_anywhere() -> None:
    output = run_python(LOAD.format(argument=""), {"QUVIRA_LIBRARY": "", "LD_LIBRARY_PATH": ""})
    # The packaging check installs the Debian package for a while; then the system has one.
    if installed_on_system():
        pytest.skip("a quvira library is installed on this system")
    assert output.startswith("LibraryNotFoundError: the quvira library was not found")


def test_one_library_per_process(tmp_path: Path) -> None:
    copy = tmp_path / "libquvira.so.1"
    shutil.copy(BUILT, copy)
    output = run_python(f"""
        import quvira
        quvira.load_library()
        print(quvira.load_library({BUILT!r}).path)
        try:
            quvira.load_library({str(copy)!r})
        except quvira.LibraryRestartError as error:
            print(error)
    """)
    assert output.splitlines() == [
        BUILT,
        f"the quvira library is already loaded from {BUILT!r} in this process; "
        f"{str(copy)!r} cannot replace it",
    ]


def test_version_is_the_library_version() -> None:
    header = (SOURCE_DIR / "include" / "quvira.h").read_text()
    version = re.search(r'#define QUVIRA_VERSION_STRING "(.*)"', header)
    assert version and quvira.__version__ == version.group(1)


def test_header_values_are_the_libraries() -> None:
    """The package's copies of the header's named values, which ctypes cannot read."""
    from quvira import _library

    header = (SOURCE_DIR / "include" / "quvira.h").read_text()
    for name, value in [("PROPERTY_COUNT", _library.PROPERTY_COUNT),
                        ("BORDER_GREY", _library.BORDER_GREY)]:
        found = re.search(rf"#define QUVIRA_{name} (\d+)", header)
        assert found and int(found.group(1)) == value, name
