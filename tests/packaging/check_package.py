#!/usr/bin/env python3
"""Makes the package of one build folder with cpack and checks its content.

deb: exactly the two programs, the desktop entry and the hicolor icons, each icon
of the size its folder names; Depends covering Qt and its platform plugins.
zip: exactly pagewash.exe and pagewash-cli.exe at the root, Windows program files.
"""
import argparse
import pathlib
import shutil
import struct
import subprocess
import sys
import tempfile

ICON_SIZES = (16, 32, 48, 128, 256)

EXPECTED_DEB_FILES = {
    "./usr/bin/pagewash",
    "./usr/bin/pagewash-cli",
    "./usr/share/applications/pagewash.desktop",
} | {f"./usr/share/icons/hicolor/{n}x{n}/apps/pagewash.png" for n in ICON_SIZES}


def run(*command, cwd=None):
    return subprocess.run(command, cwd=cwd, check=True, capture_output=True,
                          text=True).stdout


def make_package(cpack, build_dir, out, pattern):
    # A folder of this test's own, emptied first: no package of an earlier
    # run can stand in for this one.
    shutil.rmtree(out, ignore_errors=True)
    out.mkdir(parents=True)
    run(cpack, "-B", str(out), cwd=build_dir)
    found = sorted(out.glob(pattern))
    if len(found) != 1:
        sys.exit(f"expected one {pattern} in {out}, found {found}")
    return found[0]


def png_size(path):
    header = path.read_bytes()[:24]
    if header[:8] != b"\x89PNG\r\n\x1a\n" or header[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", header[16:24])


def check_deb(package):
    failures = []
    listing = run("dpkg-deb", "-c", str(package)).splitlines()
    files = {}
    for line in listing:
        mode, owner, _size, _date, _time, name = line.split(None, 5)
        if not mode.startswith("d"):
            files[name] = (mode, owner)
    if set(files) != EXPECTED_DEB_FILES:
        failures.append(f"files: extra {sorted(set(files) - EXPECTED_DEB_FILES)}, "
                        f"missing {sorted(EXPECTED_DEB_FILES - set(files))}")
    for name, (mode, owner) in files.items():
        wanted = "-rwxr-xr-x" if name.startswith("./usr/bin/") else "-rw-r--r--"
        if mode != wanted or owner != "root/root":
            failures.append(f"{name}: {mode} {owner}, wanted {wanted} root/root")

    fields = {field: run("dpkg-deb", "-f", str(package), field).strip()
              for field in ("Package", "Depends", "Maintainer", "Description")}
    if fields["Package"] != "pagewash":
        failures.append(f"Package: {fields['Package']}")
    depends = {d.split()[0] for d in fields["Depends"].split(", ") if d}
    for needed in ("libqt6widgets6", "libqt6gui6", "libqt6core6", "qt6-qpa-plugins"):
        if needed not in depends:
            failures.append(f"Depends lacks {needed}: {fields['Depends']}")
    if not fields["Maintainer"] or not fields["Description"]:
        failures.append("Maintainer or Description empty")

    with tempfile.TemporaryDirectory() as tree:
        root = pathlib.Path(tree)
        run("dpkg-deb", "-x", str(package), tree)
        if (root / "usr/bin/pagewash").read_bytes()[:4] != b"\x7fELF":
            failures.append("usr/bin/pagewash is no ELF program")
        entry = (root / "usr/share/applications/pagewash.desktop").read_text()
        for line in ("[Desktop Entry]", "Type=Application", "Exec=pagewash",
                     "Icon=pagewash"):
            if line not in entry.splitlines():
                failures.append(f"desktop entry lacks {line!r}")
        for n in ICON_SIZES:
            icon = root / f"usr/share/icons/hicolor/{n}x{n}/apps/pagewash.png"
            if icon.exists() and png_size(icon) != (n, n):
                failures.append(f"{icon.relative_to(root)} is {png_size(icon)}")
    return failures


def check_zip(package):
    failures = []
    names = sorted(run("unzip", "-Z1", str(package)).split())
    if names != ["pagewash-cli.exe", "pagewash.exe"]:
        failures.append(f"zip holds {names}, wanted exactly ['pagewash-cli.exe', 'pagewash.exe']")
    for name in ("pagewash.exe", "pagewash-cli.exe"):
        program = subprocess.run(["unzip", "-p", str(package), name],
                                 check=True, capture_output=True).stdout
        if program[:2] != b"MZ":
            failures.append(f"{name} is no Windows program file")
    return failures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--kind", choices=("deb", "zip"), required=True)
    parser.add_argument("--cpack", required=True)
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    package = make_package(args.cpack, args.build_dir, pathlib.Path(args.out),
                           f"*.{args.kind}")
    failures = check_deb(package) if args.kind == "deb" else check_zip(package)
    for failure in failures:
        print(f"FAIL {package.name}: {failure}")
    if failures:
        return 1
    print(f"ok {package}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
