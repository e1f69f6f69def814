#!/usr/bin/env python3
"""Makes the Windows packages from the two cross-built trees:

    quvira-VERSION-x64.msi          64-bit Windows: the x86_64 programs, and the i686 DLL and filter
                                    in x86\\ for 32-bit applications
    quvira-VERSION-x86.msi          32-bit Windows: the i686 files only
    quvira-VERSION-windows-x64.zip  the x64 package's files, to copy and register by hand

    make_packages.py --x64 build-windows/x86_64 --x86 build-windows/i686 --out DIR [--version V]

The version is the one CMake gave the x86_64 build (its quvira-version.txt) unless --version
says another (the upgrade test makes an older package so). The packages are made with Debian's
wixl (msitools), whose 0.101 writes no Environment table: msibuild adds it, with the two
actions that apply it, after wixl.

The DirectShow filter's registration is the package's own Registry table, made here from what
the filter's DllRegisterServer writes: it is run once with Wine's regsvr32 in a temporary
prefix, every key and value it added is read back, and the DLL's path in them becomes the
installed file's ([#FileId]). So the installer writes the same keys and values as regsvr32,
removes them on uninstall and on a failed install, and runs none of the filter's code.
"""

from __future__ import annotations

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import uuid
import zipfile
from dataclasses import dataclass, field
from pathlib import Path
from xml.sax.saxutils import quoteattr

sys.path.insert(0, str(Path(__file__).resolve().parent))
import wine_registry  # noqa: E402

SOURCE = Path(__file__).resolve().parent.parent
# Every package of quvira, either architecture and any version, carries this upgrade code, so
# that installing one replaces the other.
UPGRADE_CODE = "35A80D5C-FB35-416D-8AFB-FE734A7672FE"
NAMESPACE = uuid.UUID(UPGRADE_CODE)
MANUFACTURER = "quvira developers"
WINE = {"x64": "/usr/lib/wine/wine64", "x86": "/usr/lib/wine/wine"}


def Guid(*parts: str) -> str:
    """A fixed GUID for a name: the same component or product gets the same one every build."""
    return str(uuid.uuid5(NAMESPACE, " ".join(parts))).upper()


def WineEnvironment(prefix: Path) -> dict[str, str]:
    environment = dict(os.environ)
    for variable in ("DISPLAY", "WAYLAND_DISPLAY", "WINEPATH"):
        environment.pop(variable, None)
    environment.update(WINEPREFIX=str(prefix), WINEARCH="win64", WINEDEBUG="-all",
                       WINEDLLOVERRIDES="winemenubuilder.exe,mscoree,mshtml=d")
    return environment


def Wine(prefix: Path, *command: str, loader: str = WINE["x64"]) -> None:
    subprocess.run([loader, *command], env=WineEnvironment(prefix), check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def EndWineServer(prefix: Path) -> None:
    """Ends the prefix's Wine server, which writes the registry files."""
    subprocess.run(["/usr/lib/wine/wineserver", "-k"], env=WineEnvironment(prefix), check=False)
    subprocess.run(["/usr/lib/wine/wineserver", "-w"], env=WineEnvironment(prefix), check=False)


@dataclass
class RegistryEntry:
    key: str  # below HKEY_LOCAL_MACHINE
    name: str  # '' for the key's default value
    text: str  # the value as a .reg file writes it


def FilterRegistration(build: Path) -> list[RegistryEntry]:
    """What quvira-capture.dll's DllRegisterServer writes, with its own path as {DLL}: run with
    Wine's 64-bit regsvr32 in a temporary prefix, and the keys and values it added read back."""
    prefix = Path(tempfile.mkdtemp(prefix="quvira-registration-"))
    try:
        Wine(prefix, "wineboot", "-i")
        folder = prefix / "drive_c" / "registration"
        folder.mkdir()
        for name in ("quvira-capture.dll", "quvira.dll"):
            shutil.copy(build / name, folder / name)
        EndWineServer(prefix)
        before = wine_registry.ReadRegistry(prefix)
        Wine(prefix, "regsvr32", "/s", "C:\\registration\\quvira-capture.dll")
        EndWineServer(prefix)
        after = wine_registry.ReadRegistry(prefix)
    finally:
        EndWineServer(prefix)
        shutil.rmtree(prefix, ignore_errors=True)
    entries = []
    dll = '"C:\\\\registration\\\\quvira-capture.dll"'
    for (hive, key), values in sorted(after.items()):
        old = before.get((hive, key), {})
        for name, text in sorted(values.items()):
            if old.get(name) == text:
                continue
            # (Wine's own start-up may still write its machine keys meanwhile.)
            if hive != "HKLM" or not key.startswith("Software\\Classes\\"):
                continue
            if text == dll:
                text = '"{DLL}"'
            elif "registration" in text:
                raise SystemExit(f"make_packages: {key} {name!r} names the DLL's folder: {text}")
            entries.append(RegistryEntry(key, name, text))
    keys = {e.key for e in entries}
    if not any(e.text == '"{DLL}"' for e in entries) or len(keys) < 2:
        raise SystemExit(f"make_packages: regsvr32 wrote too little: {entries}")
    for entry in entries:
        print(f"  HKLM\\{entry.key} {entry.name or '@'} = {entry.text}")
    return entries


def RegistryValueElement(entry: RegistryEntry, file_id: str) -> str:
    """A wixl RegistryValue for one value of the filter's registration."""
    name = f" Name={quoteattr(entry.name)}" if entry.name else ""
    # The Registry table's Value column says the type: "#x" and hex digits are REG_BINARY,
    # "#" and a number REG_DWORD, anything else a string. wixl 0.101 writes its binary values
    # without the "#x" (as strings), so FixBinaryValues adds it after wixl.
    string = wine_registry.StringValue(entry.text)
    if string is not None:
        if "[" in string or "]" in string:
            raise SystemExit(f"make_packages: no formatted-string form for {entry.text}")
        value = string.replace("{DLL}", f"[#{file_id}]")
        return f"<RegistryValue Type=\"string\"{name} Value={quoteattr(value)}/>"
    if entry.text.startswith("hex:"):
        data = entry.text[4:].replace(",", "")
        return f"<RegistryValue Type=\"binary\"{name} Value=\"{data}\"/>"
    if entry.text.startswith("dword:"):
        return f"<RegistryValue Type=\"integer\"{name} Value=\"{int(entry.text[6:], 16)}\"/>"
    raise SystemExit(f"make_packages: no MSI form for the registry value {entry.text}")


@dataclass
class Component:
    id: str
    directory: str
    source: Path
    name: str
    win64: bool
    feature: str
    inner: list[str] = field(default_factory=list)


def LicenceText() -> str:
    """The licence, from the one place the project states it (the Debian copyright file)."""
    text = (SOURCE / "cmake/debian/copyright").read_text()
    copyright = re.search(r"^Copyright: (.*)$", text, re.M).group(1)
    body = text.split("\nLicense: Expat\n")[-1]
    lines = [line[1:] if line.startswith(" ") else line for line in body.rstrip().split("\n")]
    lines = ["" if line == "." else line for line in lines]
    return f"MIT License\n\nCopyright (c) {copyright}\n\n" + "\n".join(lines) + "\n"


def Layout(arch: str, x64: Path, x86: Path, stage: Path) -> tuple[dict, list[Component]]:
    """The folders (id: (parent, name)) and the components, one file each, of a package."""
    (stage / "LICENSE.txt").write_text(LicenceText().replace("\n", "\r\n"))
    folders = {"INSTALLDIR": ("ProgramFiles64Folder" if arch == "x64" else "ProgramFilesFolder",
                              "quvira"),
               "IncludeFolder": ("INSTALLDIR", "include"), "LibFolder": ("INSTALLDIR", "lib"),
               "DocsFolder": ("INSTALLDIR", "docs"), "MenuFolder": ("ProgramMenuFolder", "quvira")}
    native = x64 if arch == "x64" else x86
    components = [
        Component("Program", "INSTALLDIR", native / "quvira.exe", "quvira.exe", arch == "x64", "Main"),
        Component("Library", "INSTALLDIR", native / "quvira.dll", "quvira.dll", arch == "x64", "Main"),
        Component("Filter", "INSTALLDIR", native / "quvira-capture.dll", "quvira-capture.dll",
                  arch == "x64", "Main"),
        Component("Licence", "INSTALLDIR", stage / "LICENSE.txt", "LICENSE.txt", arch == "x64", "Main"),
        Component("Header", "IncludeFolder", SOURCE / "include/quvira.h", "quvira.h", arch == "x64",
                  "Development"),
        Component("Readme", "INSTALLDIR", SOURCE / "README.md", "README.md", arch == "x64",
                  "Development"),
    ]
    libraries = [("x86", x86, False)] + ([("x64", x64, True)] if arch == "x64" else [])
    for lib_arch, build, win64 in libraries:
        folders[f"Lib{lib_arch}"] = ("LibFolder", lib_arch)
        components += [
            Component(f"ImportLibrary{lib_arch}", f"Lib{lib_arch}", build / "quvira.lib", "quvira.lib",
                      win64, "Development"),
            Component(f"Definitions{lib_arch}", f"Lib{lib_arch}", SOURCE / "include/quvira.def",
                      "quvira.def", win64, "Development"),
        ]
    if arch == "x64":
        # The 32-bit DLL and filter for 32-bit applications, registered in the 32-bit view.
        folders["X86Folder"] = ("INSTALLDIR", "x86")
        components += [
            Component("Library32", "X86Folder", x86 / "quvira.dll", "quvira.dll", False, "Main"),
            Component("Filter32", "X86Folder", x86 / "quvira-capture.dll", "quvira-capture.dll",
                      False, "Main"),
        ]
    for page in sorted((SOURCE / "docs").glob("*.md")):
        components.append(Component("Doc_" + re.sub(r"\W", "_", page.stem), "DocsFolder", page,
                                    page.name, arch == "x64", "Development"))
    return folders, components


def Wxs(arch: str, version: str, folders: dict, components: list[Component],
        registration: list[RegistryEntry]) -> str:
    for component in components:
        if component.id in ("Filter", "Filter32"):
            by_key: dict[str, list[RegistryEntry]] = {}
            for entry in registration:
                by_key.setdefault(entry.key, []).append(entry)
            for key, entries in by_key.items():
                values = "".join(RegistryValueElement(e, component.id) for e in entries)
                component.inner.append(f"<RegistryKey Root=\"HKLM\" Key={quoteattr(key)}>{values}"
                                       "</RegistryKey>")

    # The live preview window in the Start menu, in a component of its own whose key path is
    # its folder; pictures saved from the window go to the user's Pictures folder.
    shortcut = ("<Component Id=\"Shortcut\" Guid=\"" + Guid(arch, "Shortcut") + "\">"
                "<Shortcut Id=\"LiveShortcut\" Name=\"quvira live\" "
                "Description=\"The camera's live picture (quvira live --show)\" "
                "Target=\"[#Program]\" Arguments=\"live --show\" "
                "WorkingDirectory=\"MyPicturesFolder\"/>"
                "<RemoveFolder Id=\"MenuFolderRemove\" On=\"uninstall\"/></Component>")

    def Children(parent: str) -> str:
        out = []
        for folder_id, (folder_parent, name) in folders.items():
            if folder_parent == parent:
                out.append(f"<Directory Id=\"{folder_id}\" Name=\"{name}\">{Children(folder_id)}"
                           "</Directory>")
        for c in components:
            if c.directory == parent:
                win64 = ' Win64="yes"' if c.win64 else ""
                inner = "".join(c.inner)
                out.append(
                    f"<Component Id=\"{c.id}\" Guid=\"{Guid(arch, c.id)}\"{win64}>"
                    f"<File Id=\"{c.id}\" Name={quoteattr(c.name)} Source={quoteattr(os.path.relpath(c.source, '/'))} "
                    f"KeyPath=\"yes\"/>{inner}</Component>")
        if parent == "MenuFolder":
            out.append(shortcut)
        return "".join(out)

    def Refs(feature: str) -> str:
        return "".join(f"<ComponentRef Id=\"{c.id}\"/>" for c in components if c.feature == feature)

    program_files = "ProgramFiles64Folder" if arch == "x64" else "ProgramFilesFolder"
    title = "quvira " + ("(64-bit and 32-bit applications)" if arch == "x64" else "(32-bit)")
    return f"""<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
<Product Id="{Guid('product', arch, version)}" Name="quvira" Language="1033" Version="{version}"
         Manufacturer="{MANUFACTURER}" UpgradeCode="{UPGRADE_CODE}">
<Package InstallerVersion="500" Compressed="yes" InstallScope="perMachine"
         Description="{title} {version}" Manufacturer="{MANUFACTURER}"/>
<Media Id="1" Cabinet="quvira.cab" EmbedCab="yes"/>
<MajorUpgrade DowngradeErrorMessage="A newer version of quvira is already installed."/>
<Property Id="ARPNOMODIFY" Value="1"/>
<Property Id="ARPCOMMENTS" Value="The quvira camera library, its command and its DirectShow camera"/>
<Directory Id="TARGETDIR" Name="SourceDir">
<Directory Id="{program_files}">{Children(program_files)}</Directory>
<Directory Id="ProgramMenuFolder">{Children("ProgramMenuFolder")}</Directory>
<Directory Id="MyPicturesFolder"/>
</Directory>
<Feature Id="Main" Title="quvira" Level="1" Absent="disallow">{Refs("Main")}<ComponentRef Id="Shortcut"/></Feature>
<Feature Id="Development" Title="Header, import libraries and documentation" Level="1">{Refs("Development")}</Feature>
</Product>
</Wix>
"""


def Sql(msi: Path, *queries: str) -> None:
    for query in queries:
        subprocess.run(["msibuild", str(msi), "-q", query], check=True)


def FixBinaryValues(msi: Path, registration: list[RegistryEntry]) -> None:
    for entry in registration:
        if entry.text.startswith("hex:"):
            data = entry.text[4:].replace(",", "")
            Sql(msi, f"UPDATE `Registry` SET `Value` = '#x{data}' WHERE `Value` = '{data}'")
            rows = subprocess.run(["msiinfo", "export", str(msi), "Registry"], check=True,
                                  capture_output=True, text=True).stdout
            if f"\t{data}\t" in rows or f"\t#x{data}\t" not in rows:
                raise SystemExit(f"make_packages: {entry.name} of {msi} is not REG_BINARY")


def ReplaceSameVersion(msi: Path) -> None:
    """MajorUpgrade's rule replaces older versions; this one replaces the same version too: the
    other architecture's package of this version (its own package, same product code, is
    refused or repaired by Windows Installer itself, never installed twice)."""
    # (Attributes is part of the table's key: the row is made anew.)
    rows = subprocess.run(["msiinfo", "export", str(msi), "Upgrade"], check=True,
                          capture_output=True, text=True).stdout.split("\n")[3:]
    row = [r.split("\t") for r in rows if r.endswith("\tWIX_UPGRADE_DETECTED")]
    if len(row) != 1 or row[0][1] != "" or row[0][4] != "1":
        raise SystemExit(f"make_packages: {msi}'s upgrade rule is not wixl's: {row}")
    code, _, maximum = row[0][:3]
    Sql(msi, "DELETE FROM `Upgrade` WHERE `ActionProperty` = 'WIX_UPGRADE_DETECTED'",
        "INSERT INTO `Upgrade` (`UpgradeCode`, `VersionMax`, `Attributes`, `ActionProperty`) "
        f"VALUES ('{code}', '{maximum}', 513, 'WIX_UPGRADE_DETECTED')")


def AddInstallLocation(msi: Path) -> None:
    """Programs and Features' install folder (ARPINSTALLLOCATION, set once the folders are
    known): a property-setting action, made here since wixl 0.101 makes that one deferred and
    schedules it after the product is registered."""
    Sql(msi,
        "INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) "
        "VALUES ('SetInstallLocation', 51, 'ARPINSTALLLOCATION', '[INSTALLDIR]')",
        "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) "
        "VALUES ('SetInstallLocation', 1001)")


def AddPath(msi: Path) -> None:
    """The install folder at the end of the system PATH, taken out again on uninstall: an
    Environment table row ('=' set, '-' removed with the component, '*' the system's variable;
    '[~];' before the folder appends it to the value there) and the actions that apply it."""
    tables = subprocess.run(["msiinfo", "tables", str(msi)], check=True, capture_output=True,
                            text=True).stdout.split()
    if "Environment" in tables:
        raise SystemExit(f"make_packages: {msi} has an Environment table already")
    Sql(msi,
        "CREATE TABLE `Environment` (`Environment` CHAR(72) NOT NULL, "
        "`Name` CHAR(255) NOT NULL LOCALIZABLE, `Value` CHAR(255) LOCALIZABLE, "
        "`Component_` CHAR(72) NOT NULL PRIMARY KEY `Environment`)",
        "INSERT INTO `Environment` (`Environment`, `Name`, `Value`, `Component_`) "
        "VALUES ('SystemPath', '=-*PATH', '[~];[INSTALLDIR]', 'Program')")
    sequence = subprocess.run(["msiinfo", "export", str(msi), "InstallExecuteSequence"], check=True,
                              capture_output=True, text=True).stdout
    for action, number in (("RemoveEnvironmentStrings", 3300), ("WriteEnvironmentStrings", 5200)):
        if not re.search(rf"^{action}\t", sequence, re.M):
            Sql(msi, f"INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) "
                     f"VALUES ('{action}', {number})")


PORTABLE_README = """quvira {version} for 64-bit Windows, without an installer
=========================================================

This folder holds what the installer quvira-{version}-x64.msi installs; the installer also
puts the folder on the system PATH, registers the camera for DirectShow applications and adds a
Start menu entry. Without it, do those steps by hand:

1. Copy the folder where it is to stay, for example to C:\\Program Files\\quvira.

2. The camera in 64-bit applications' camera lists: in a command prompt run as
   administrator,

       regsvr32 "C:\\Program Files\\quvira\\quvira-capture.dll"

   and in 32-bit applications' lists, with the 32-bit regsvr32:

       C:\\Windows\\SysWOW64\\regsvr32.exe "C:\\Program Files\\quvira\\x86\\quvira-capture.dll"

   The camera is then listed as "quvira camera".

3. quvira.exe runs from the folder (quvira.exe info, quvira.exe pull, quvira.exe live --show);
   add the folder to PATH to run it from anywhere.

To remove it, unregister both filters (regsvr32 /u with the same paths, as administrator),
then delete the folder.

quvira.dll (the library), quvira.exe (the command) and quvira-capture.dll (the DirectShow
camera) are the 64-bit files; x86\\ holds the 32-bit DLL and camera. include\\quvira.h,
lib\\x64 and lib\\x86 (import libraries and .def files) are for building programs with the
library; docs\\ is the documentation, docs\\windows.md first. LICENSE.txt is the licence.
"""


def Zip(path: Path, version: str, components: list[Component], folders: dict) -> None:
    def Where(folder: str) -> str:
        parent, name = folders.get(folder, (None, ""))
        return "" if folder == "INSTALLDIR" else f"{Where(parent)}{name}/"

    top = path.stem
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        for c in components:
            archive.write(c.source, f"{top}/{Where(c.directory)}{c.name}")
        archive.writestr(f"{top}/README.txt", PORTABLE_README.format(version=version)
                         .replace("\n", "\r\n"))


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--x64", type=Path, required=True, help="the x86_64 build folder")
    parser.add_argument("--x86", type=Path, required=True, help="the i686 build folder")
    parser.add_argument("--out", type=Path, required=True)
    parser.add_argument("--version", help="another version than the build's")
    parser.add_argument("--registration", type=Path,
                        help="the filter-registration.txt of an earlier run, to use again")
    parser.add_argument("--only", choices=("x64", "x86"), help="make only this MSI, and no zip")
    arguments = parser.parse_args()
    x64, x86 = arguments.x64.resolve(), arguments.x86.resolve()
    version = arguments.version or (x64 / "quvira-version.txt").read_text().strip()
    if not re.fullmatch(r"\d{1,3}\.\d{1,3}\.\d{1,5}", version):
        raise SystemExit(f"make_packages: '{version}' is no MSI product version")
    for tool in ("wixl", "msibuild", "msiinfo"):
        if not shutil.which(tool):
            raise SystemExit(f"make_packages: {tool} is missing (apt-get install wixl msitools)")
    out = arguments.out.resolve()
    out.mkdir(parents=True, exist_ok=True)
    # The registration is kept beside the packages: --registration takes it from there again
    # (the upgrade test's older package) instead of running regsvr32 once more.
    if arguments.registration:
        registration = [RegistryEntry(*line.split("\t"))
                        for line in arguments.registration.read_text().splitlines()]
    else:
        registration = FilterRegistration(x64)
        (out / "filter-registration.txt").write_text(
            "".join(f"{e.key}\t{e.name}\t{e.text}\n" for e in registration))
    arches = [arguments.only] if arguments.only else ["x64", "x86"]
    with tempfile.TemporaryDirectory(prefix="quvira-msi-") as scratch:
        stage = Path(scratch)
        for arch in arches:
            folders, components = Layout(arch, x64, x86, stage)
            wxs = stage / f"quvira-{arch}.wxs"
            wxs.write_text(Wxs(arch, version, folders, components, registration))
            msi = out / f"quvira-{version}-{arch}.msi"
            msi.unlink(missing_ok=True)
            # wixl takes the files' paths relative to its folder.
            subprocess.run(["wixl", "-a", arch, "-o", str(msi), str(wxs)], check=True, cwd="/")
            FixBinaryValues(msi, registration)
            ReplaceSameVersion(msi)
            AddInstallLocation(msi)
            AddPath(msi)
            print(f"{msi} ({msi.stat().st_size} bytes)")
            if arch == "x64" and not arguments.only:
                archive = out / f"quvira-{version}-windows-x64.zip"
                Zip(archive, version, components, folders)
                print(f"{archive} ({archive.stat().st_size} bytes)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
