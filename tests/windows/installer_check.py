#!/usr/bin/env python3
"""The installer test's view of a Wine prefix and of the packages (run-installer-tests.sh):

    snapshot PREFIX FILE        what the prefix holds, one line per file, folder, key and value
    changes BEFORE AFTER        the lines AFTER adds (+) and drops (-), Wine's own changes aside
    same BEFORE AFTER           the same, and exits 1 if there is any
    filter LISTING              the lines of the DirectShow filter's keys, in both views
    entries PREFIX              the Programs and Features entries named quvira: "NAME VERSION"
    path PREFIX                 the system PATH, one entry a line
    tables MSI ARCH VERSION     the package's tables checked with msiinfo
    zip ZIP                     the zip's files, as the snapshot names them once installed
"""

from __future__ import annotations

import re
import subprocess
import sys
import zipfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "installer"))
import make_packages  # noqa: E402
import wine_registry  # noqa: E402

CLSID = "{06B1EF81-B6B3-4D0D-8BBD-34C88F687449}"
ENVIRONMENT = "HKLM\\System\\CurrentControlSet\\Control\\Session Manager\\Environment"
UNINSTALL = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall"

# What Wine and Windows Installer change in a prefix by themselves, whatever the package: each
# with the reason it is not the package's.
WINE_OWN = [
    # Wine's display driver writes its adapter's and monitor's keys anew each time it starts.
    (r"^HKLM\\System\\CurrentControlSet\\Control\\Class\\\{4D36E96[8E]-E325-11CE-BFC1-08002BE10318\}",
     "Wine's display driver rewrites these keys when it starts"),
    (r"^HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion\\NetworkCards$",
     "Wine lists the network cards anew when it starts"),
    # The library writes its TWAIN status there whenever a program starts the camera (the
    # test's quvira.exe and capture runs did), as on any system with the camera: the camera's
    # settings, not the package's.
    (r"^HKLM\\Software\\(Wow6432Node\\)?VORNA(\\KIRNOVA(\\TAVREL9( : TWAIN_Open_Status = .*)?)?)?$",
     "the library's TWAIN status, written when the camera starts"),
    # Windows Installer's own folder and keys, which every Windows has: made empty by the first
    # package installed, and left when the last one goes.
    (r"^C:/windows/Installer/$", "Windows Installer's cache folder"),
    (r"^HKLM\\Software\\Classes\\Installer(\\(Features|Products|UpgradeCodes))?$",
     "Windows Installer's own key, empty"),
    (r"^HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Installer\\(UpgradeCodes|UserData"
     r"(\\S-1-5-18(\\(Components|Products))?)?)$", "Windows Installer's own key, empty"),
]


def Changes(before: list[str], after: list[str]) -> tuple[list[str], list[str]]:
    """(changes, Wine's own): each a '+ line' or '- line'. The system PATH is compared as its
    entries, empty ones aside, and shown whole."""
    old, new = set(before), set(after)
    ours, own = [], []
    for sign, lines in (("-", sorted(old - new)), ("+", sorted(new - old))):
        for line in lines:
            reason = next((why for pattern, why in WINE_OWN if re.search(pattern, line)), None)
            if line.startswith(ENVIRONMENT + " : PATH = "):
                reason = "the PATH compared as entries below"
            (own if reason else ours).append(f"{sign} {line}" + (f"  [{reason}]" if reason else ""))

    def PathEntries(lines: list[str]) -> list[str]:
        for line in lines:
            if line.startswith(ENVIRONMENT + " : PATH = "):
                return [e for e in PathValue(line.split(" = ", 1)[1]).split(";") if e.strip()]
        return []

    if PathEntries(before) != PathEntries(after):
        ours.append(f"- PATH entries {PathEntries(before)}")
        ours.append(f"+ PATH entries {PathEntries(after)}")
    return ours, own


def PathValue(text: str) -> str:
    """The PATH value's text (str(2):"...", REG_EXPAND_SZ) as the string it holds."""
    return wine_registry.StringValue(text.split(":", 1)[1] if text.startswith("str(2):") else text) or ""


def Read(file: str) -> list[str]:
    return Path(file).read_text(encoding="utf-8").split("\n")


def Registry(prefix: str) -> wine_registry.Registry:
    return wine_registry.ReadRegistry(Path(prefix))


def CheckTables(msi: str, arch: str, version: str) -> list[str]:
    """What the package says of itself, read back with msiinfo."""
    def Table(name: str) -> list[list[str]]:
        text = subprocess.run(["msiinfo", "export", msi, name], check=True, capture_output=True,
                              text=True).stdout
        return [row.split("\t") for row in text.rstrip("\n").split("\n")[3:]]

    faults = []
    properties = {row[0]: row[1] for row in Table("Property")}
    wanted = {"ProductName": "quvira", "ProductVersion": version,
              "UpgradeCode": "{" + make_packages.UPGRADE_CODE + "}",
              "ProductCode": "{" + make_packages.Guid("product", arch, version) + "}",
              "Manufacturer": make_packages.MANUFACTURER, "ALLUSERS": "1"}
    for name, value in wanted.items():
        if properties.get(name) != value:
            faults.append(f"Property {name} is {properties.get(name)!r}, not {value!r}")
    summary = subprocess.run(["msiinfo", "suminfo", msi], check=True, capture_output=True,
                             text=True).stdout
    platform = "x64" if arch == "x64" else "Intel"
    if not re.search(rf"^Template: {platform};1033$", summary, re.M):
        faults.append(f"the summary's platform is not {platform}: {summary}")
    components = {row[0]: row for row in Table("Component")}
    files = {row[0]: row for row in Table("File")}
    sixty_four = {"Program", "Library", "Filter", "Licence", "Header", "Readme", "ImportLibraryx64",
                  "Definitionsx64"} if arch == "x64" else set()
    expected = {"Program", "Library", "Filter", "Licence", "Header", "Readme", "ImportLibraryx86",
                "Definitionsx86", "Shortcut"}
    if arch == "x64":
        expected |= {"Library32", "Filter32", "ImportLibraryx64", "Definitionsx64"}
    got = {c for c in components if not c.startswith("Doc_")}
    if got != expected:
        faults.append(f"components {sorted(got)}, not {sorted(expected)}")
    for name, row in components.items():
        is64 = int(row[3]) & 256 != 0
        if name in sixty_four or name.startswith("Doc_") and arch == "x64":
            if not is64:
                faults.append(f"component {name} is not 64-bit")
        elif is64:
            faults.append(f"component {name} is 64-bit")
        if name != "Shortcut" and (row[5] != name or name not in files):
            faults.append(f"component {name}'s key path is not its file")
    registry = Table("Registry")
    filters = ["Filter", "Filter32"] if arch == "x64" else ["Filter"]
    for component in filters:
        rows = [r for r in registry if r[5] == component]
        keys = {r[2].rstrip("\\") for r in rows}
        if keys != {f"Software\\Classes\\CLSID\\{CLSID}", f"Software\\Classes\\CLSID\\{CLSID}\\InprocServer32",
                    f"Software\\Classes\\CLSID\\{{860BB310-5D01-11D0-BD3B-00A0C911CE86}}\\Instance\\{CLSID}"}:
            faults.append(f"{component}'s registry keys: {sorted(keys)}")
        if not any(r[3] == "" and r[4] == f"[#{component}]" for r in rows):
            faults.append(f"{component}'s InprocServer32 does not name its file")
        if not any(r[3] == "FilterData" and r[4].startswith("#x") for r in rows):
            faults.append(f"{component}'s FilterData is not binary")
    if {r[5] for r in registry} != set(filters):
        faults.append(f"registry rows of other components: {sorted({r[5] for r in registry})}")
    environment = Table("Environment")
    if environment != [["SystemPath", "=-*PATH", "[~];[INSTALLDIR]", "Program"]]:
        faults.append(f"Environment table: {environment}")
    sequence = {row[0]: int(row[2]) for row in Table("InstallExecuteSequence")}
    order = ["FindRelatedProducts", "CostFinalize", "SetInstallLocation", "InstallValidate", "RemoveExistingProducts", "InstallInitialize",
             "RemoveEnvironmentStrings", "InstallFiles", "WriteRegistryValues",
             "WriteEnvironmentStrings", "InstallFinalize"]
    if any(a not in sequence for a in order) or [sequence[a] for a in order] != sorted(
            sequence[a] for a in order):
        faults.append(f"actions out of order: {[(a, sequence.get(a)) for a in order]}")
    upgrade = sorted(tuple(r[1:5]) for r in Table("Upgrade"))
    if upgrade != [("", version, "", "513"), (version, "", "", "2")]:
        faults.append(f"Upgrade rows: {upgrade}")
    if ["SetInstallLocation", "51", "ARPINSTALLLOCATION", "[INSTALLDIR]", ""] not in Table("CustomAction"):
        faults.append("no action sets ARPINSTALLLOCATION")
    shortcut = Table("Shortcut")
    if len(shortcut) != 1 or shortcut[0][1:6] != ["MenuFolder", "quvira live", "Shortcut",
                                                  "[#Program]", "live --show"]:
        faults.append(f"Shortcut rows: {shortcut}")
    return faults


def main() -> int:
    command, arguments = sys.argv[1], sys.argv[2:]
    if command == "snapshot":
        lines = wine_registry.Listing(Path(arguments[0]))
        Path(arguments[1]).write_text("\n".join(lines) + "\n", encoding="utf-8",
                                      errors="backslashreplace")
        files = sum(1 for line in lines if line.startswith("C:/"))
        values = sum(1 for line in lines if " : " in line and not line.startswith("C:/"))
        print(f"{Path(arguments[1]).stem}: {files} files and folders, {len(lines) - files - values} "
              f"registry keys, {values} values")
    elif command in ("changes", "same"):
        ours, own = Changes(Read(arguments[0]), Read(arguments[1]))
        for line in ours + own:
            print(line)
        return 1 if command == "same" and ours else 0
    elif command == "filter":
        for line in Read(arguments[0]):
            if CLSID in line:
                print(line)
    elif command == "entries":
        for (hive, key), values in sorted(Registry(arguments[0]).items()):
            parent = key.replace("Wow6432Node\\", "").rsplit("\\", 1)[0]
            if hive == "HKLM" and parent == UNINSTALL and values.get("DisplayName") == '"quvira"':
                print("quvira", wine_registry.StringValue(values.get("DisplayVersion", '""')))
    elif command == "path":
        value = Registry(arguments[0])[("HKLM", ENVIRONMENT.split("\\", 1)[1])].get("PATH", "")
        for entry in PathValue(value).split(";"):
            print(entry)
    elif command == "tables":
        faults = CheckTables(*arguments)
        for fault in faults:
            print(f"FAILED: {arguments[0]}: {fault}")
        return 1 if faults else 0
    elif command == "zip":
        with zipfile.ZipFile(arguments[0]) as archive:
            for name in sorted(archive.namelist()):
                print(name.split("/", 1)[1])
    else:
        raise SystemExit(f"unknown command {command}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
