#!/usr/bin/env python3
"""Builds the Debian packages twice with dpkg-buildpackage, from two copies
of the source in folders of other names and depths (the second copy, its
build and its packing all under umask 077), and checks them:

- each binary package is the same bytes from both builds;
- pagewash holds the window, its manual page, desktop entry, metainfo and
  icons (the install rules' component "window"); pagewash-cli the command
  line and every other file the install rules install (completions, further
  pages), and depends on no Qt or X library; besides their documentation,
  they hold exactly what `cmake --install` gives;
- every member carries the changelog's time, root ownership and a plain mode;
  the programs are hardened and hold no build path;
- copyright is LICENSE, changelog.gz is CHANGELOG.md, changelog.Debian.gz
  begins with this version for a real distribution;
- lintian --pedantic finds nothing in the source package (dpkg-source) or the
  binary ones, desktop-file-validate and appstreamcli nothing in theirs.
"""
import argparse
import concurrent.futures
import gzip
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

from check_package import (APP_ID, ICON_SIZES, LINTIAN_INFO_TAGS, deb_members,
                           elf_hardening_failures, placeholder_failures, run,
                           sha256, short_version, take_umask)

PACKAGES = ("pagewash", "pagewash-cli")
# Dependencies that would bring Qt or X to a machine that wants the CLI only.
GRAPHICAL = re.compile(r"^(libqt|qt6-|libx|libgl|libegl|libwayland|libfontconfig|libfreetype)")
# What dh adds to every package besides the install rules' files.
DOC_FILES = ("copyright", "changelog.gz", "changelog.Debian.gz")


def tracked_files(source_dir):
    """The source as a fresh checkout would hold it, edits included: the
    files git tracks or would take, or, without git, every file outside
    build folders."""
    listed = subprocess.run(["git", "ls-files", "-co", "--exclude-standard", "-z"],
                            cwd=source_dir, capture_output=True) if shutil.which("git") else None
    if listed and listed.returncode == 0:
        return [n for n in listed.stdout.decode().split("\0")
                if n and (source_dir / n).is_file()]
    names = []
    for folder, folders, files in os.walk(source_dir):
        folders[:] = [f for f in folders if f != ".git" and f != "build"
                      and not (pathlib.Path(folder) / f / "CMakeCache.txt").exists()]
        names += [os.path.relpath(os.path.join(folder, f), source_dir) for f in files]
    return names


def copy_tree(source_dir, target, umask):
    # Fresh file times, as a checkout made at another moment would have.
    for name in tracked_files(source_dir):
        (target / name).parent.mkdir(parents=True, exist_ok=True)
        shutil.copy(source_dir / name, target / name)
    if umask != -1:
        take_umask(target, umask)


def build(source_dir, folder, version, umask=-1, source_package=False):
    """Both binary packages built by dpkg-buildpackage from a copy of the
    source in `folder`; with `source_package`, the source package first."""
    shutil.rmtree(folder, ignore_errors=True)
    tree = folder / f"pagewash-{version}"
    copy_tree(source_dir, tree, umask)
    # The time comes from debian/changelog, as for any builder.
    env = {k: v for k, v in os.environ.items() if k != "SOURCE_DATE_EPOCH"}
    env["DEB_BUILD_OPTIONS"] = "parallel=3"
    if source_package:
        run("dpkg-source", "--build", tree.name, cwd=folder, env=env, umask=umask)
    run("dpkg-buildpackage", "-us", "-uc", "-b", cwd=tree, env=env, umask=umask)
    debs = {p: folder / f"{p}_{version}_amd64.deb" for p in PACKAGES}
    missing = [str(d) for d in debs.values() if not d.exists()]
    if missing:
        sys.exit(f"dpkg-buildpackage made no {missing}")
    return debs, tree


def installed_by_component(build_dir, component):
    """The files `cmake --install` puts under /usr for one component (None:
    all of them), as package paths, with manual pages as dh_installman
    leaves them."""
    with tempfile.TemporaryDirectory() as stage:
        chosen = ["--component", component] if component else []
        run("cmake", "--install", str(build_dir), "--prefix", "/usr", *chosen,
            env=dict(os.environ, DESTDIR=stage))
        names = set()
        for path in pathlib.Path(stage).rglob("*"):
            if path.is_file() or path.is_symlink():
                name = "./" + str(path.relative_to(stage))
                if re.match(r"\./usr/share/man/man\d/[^/]+\.\d$", name):
                    name += ".gz"
                names.add(name)
        return names


def check_packages(debs, tree, build_dir, epoch, version):
    failures = []
    contents = {p: deb_members(d) for p, d in debs.items()}
    pages = sorted(p.name[:-len(".1.in")] for p in (tree / "app/man").glob("*.1.in"))

    window = contents["pagewash"]
    cli = contents["pagewash-cli"]
    window_files = installed_by_component(build_dir, "window")
    all_files = installed_by_component(build_dir, None)
    for package, members in contents.items():
        files = {n for n, (info, _) in members.items() if not info.isdir()}
        docs = {f"./usr/share/doc/{package}/{n}" for n in DOC_FILES}
        if package == "pagewash":
            component, wanted = "window", window_files
        else:
            component, wanted = "all but window", all_files - window_files
        wanted = wanted | docs
        if files != wanted:
            failures.append(f"{package}: extra {sorted(files - wanted)}, "
                            f"missing {sorted(wanted - files)} (against the install "
                            f"rules: {component})")
        for name, (info, _) in members.items():
            mode = 0o755 if info.isdir() or name.startswith("./usr/bin/") else 0o644
            if info.mode != mode or (info.uname, info.gname) != ("root", "root"):
                failures.append(f"{package}: {name}: {info.mode:o} {info.uname}/"
                                f"{info.gname}, wanted {mode:o} root/root")
            if info.mtime != epoch:
                failures.append(f"{package}: {name}: time {info.mtime}, wanted {epoch}")
        copyright_text = members.get(f"./usr/share/doc/{package}/copyright", (0, b""))[1]
        if copyright_text != (tree / "debian/copyright").read_bytes():
            failures.append(f"{package}: copyright is not debian/copyright")
        changelog = gzip.decompress(
            members.get(f"./usr/share/doc/{package}/changelog.gz", (0, gzip.compress(b"")))[1])
        if changelog != (tree / "CHANGELOG.md").read_bytes():
            failures.append(f"{package}: changelog.gz is not CHANGELOG.md")
        debian_changelog = gzip.decompress(members.get(
            f"./usr/share/doc/{package}/changelog.Debian.gz", (0, gzip.compress(b"")))[1]).decode()
        heading = debian_changelog.split("\n", 1)[0]
        if not re.fullmatch(rf"pagewash \({re.escape(version)}\) (bookworm|trixie|stable"
                            r"|unstable); urgency=\w+", heading):
            failures.append(f"{package}: changelog.Debian.gz is headed {heading!r}")
        for name, (info, data) in members.items():
            if data is not None and not name.startswith("./usr/bin/"):
                text = gzip.decompress(data) if name.endswith(".gz") else data
                failures += placeholder_failures(f"{package}: {name}", text)

    for program, members in (("pagewash", window), ("pagewash-cli", cli)):
        if f"./usr/bin/{program}" not in members:
            failures.append(f"{program} is not in its package")
    for page in pages:
        owner = window if page == "pagewash" else cli
        if f"./usr/share/man/man1/{page}.1.gz" not in owner:
            failures.append(f"{page}.1 is not in its package")
            continue
        text = gzip.decompress(owner[f"./usr/share/man/man1/{page}.1.gz"][1]).decode()
        heading = next((line for line in text.splitlines() if line.startswith(".TH ")), "")
        if f'"Pagewash {version}"' not in heading or not re.search(r" \d{4}-\d\d-\d\d ", heading):
            failures.append(f"{page}.1 is headed {heading!r}, not Pagewash {version} and a date")
        # Each page points to the others: a reader of one finds every program.
        see_also = re.split(r'^\.SH "?SEE ALSO"?$', text, flags=re.M)[1:]
        for other in pages:
            # groff source writes a hyphen as "\-" or "-".
            name = r"\\?-".join(re.escape(part) for part in other.split("-"))
            if other != page and not (see_also and re.search(r"^\.BR " + name + r" \(1\)",
                                                             see_also[0], re.M)):
                failures.append(f"{page}.1 has no SEE ALSO {other}(1)")
    for package, members in contents.items():
        for name, (info, data) in members.items():
            # No name and no time in a gzip header: the same bytes everywhere.
            if name.endswith(".gz") and (data[:2] != b"\x1f\x8b" or data[3] & 0x08
                                         or data[4:8] != b"\0\0\0\0"):
                failures.append(f"{package}: {name}: gzip header carries a name or a time")
    copyright_text = (tree / "debian/copyright").read_text()
    if not copyright_text.startswith(
            "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"):
        failures.append("debian/copyright is not in the machine-readable format")
    for needed in ("License: Expat", "Copyright: 2026 The Pagewash authors",
                   " Permission is hereby granted, free of charge,", " SOFTWARE."):
        if needed not in copyright_text:
            failures.append(f"debian/copyright lacks {needed!r}")
    license_body = (tree / "LICENSE").read_text().split("\n\n", 2)[2].strip()
    copyright_body = "\n".join("" if line == " ." else line[1:] for line in
                               copyright_text.split("License: Expat\n")[-1].strip("\n").split("\n"))
    if copyright_body.strip() != license_body:
        failures.append("debian/copyright's license text is not LICENSE's")
    for name in (f"./usr/share/applications/{APP_ID}.desktop",
                 f"./usr/share/metainfo/{APP_ID}.metainfo.xml",
                 *(f"./usr/share/icons/hicolor/{n}x{n}/apps/{APP_ID}.png" for n in ICON_SIZES)):
        if name not in window:
            failures.append(f"pagewash lacks {name}")

    fields = {p: {f: run("dpkg-deb", "-f", str(d), f).strip()
                  for f in ("Package", "Version", "Depends", "Maintainer", "Description")}
              for p, d in debs.items()}
    for package, field in fields.items():
        if field["Package"] != package or field["Version"] != version:
            failures.append(f"{package}: Package {field['Package']} {field['Version']}")
        if re.search(r"\.(invalid|localhost)>?$", field["Maintainer"]) or "@" not in field["Maintainer"]:
            failures.append(f"{package}: Maintainer {field['Maintainer']!r}")
        if not re.search(rf"\b{re.escape(package)}\b(?!-)", field["Description"]):
            failures.append(f"{package}: Description does not name {package}")
    cli_depends = [d.split()[0] for d in re.split(r",\s*|\s*\|\s*", fields["pagewash-cli"]["Depends"]) if d]
    graphical = [d for d in cli_depends if GRAPHICAL.match(d)]
    if graphical:
        failures.append(f"pagewash-cli depends on {graphical}")
    window_depends = {d.split()[0] for d in fields["pagewash"]["Depends"].split(", ") if d}
    for needed in ("libqt6widgets6", "libqt6gui6", "libqt6core6", "qt6-qpa-plugins"):
        if needed not in window_depends:
            failures.append(f"pagewash: Depends lacks {needed}")

    with tempfile.TemporaryDirectory() as unpacked:
        root = pathlib.Path(unpacked)
        for deb in debs.values():
            run("dpkg-deb", "-x", str(deb), unpacked)
        for program in PACKAGES:
            failures += elf_hardening_failures(f"usr/bin/{program}", root / "usr/bin" / program)
        shown = run(str(root / "usr/bin/pagewash-cli"), "--version").strip()
        if shown != f"pagewash-cli {version}":
            failures.append(f"pagewash-cli --version says {shown!r}")
        title = f"Pagewash {short_version(version)}\0".encode()
        if title not in (root / "usr/bin/pagewash").read_bytes():
            failures.append(f"usr/bin/pagewash holds no window title {title!r}")
        failures += desktop_failures(root, version)
    return failures


def desktop_failures(root, version):
    failures = []
    desktop = root / f"usr/share/applications/{APP_ID}.desktop"
    lines = desktop.read_text().splitlines()
    for line in ("[Desktop Entry]", "Type=Application", "Exec=pagewash", f"Icon={APP_ID}"):
        if line not in lines:
            failures.append(f"desktop entry lacks {line!r}")
    if not any(line.startswith("Keywords=") for line in lines):
        failures.append("desktop entry has no Keywords")
    result = subprocess.run(["desktop-file-validate", str(desktop)],
                            capture_output=True, text=True)
    said = (result.stdout + result.stderr).strip()
    print(f"desktop-file-validate: exit {result.returncode}, {said!r}")
    if result.returncode != 0 or said:
        failures.append(f"desktop-file-validate: {said}")
    metainfo = root / f"usr/share/metainfo/{APP_ID}.metainfo.xml"
    text = metainfo.read_text()
    for needle in (f"<id>{APP_ID}</id>", f'<release version="{version}"',
                   f'<launchable type="desktop-id">{APP_ID}.desktop</launchable>'):
        if needle not in text:
            failures.append(f"metainfo lacks {needle}")
    # The metainfo belongs to the window's package: it names that program.
    provided = re.findall(r"<binary>([^<]*)</binary>", text)
    if provided != ["pagewash"]:
        failures.append(f"metainfo provides {provided}, the package holds pagewash")
    result = subprocess.run(["appstreamcli", "validate", "--no-net", "--explain",
                             str(metainfo)], capture_output=True, text=True)
    print(f"appstreamcli validate: exit {result.returncode}, "
          f"{(result.stdout + result.stderr).strip()}")
    if result.returncode != 0 or re.search(r"^[EW]:", result.stdout, re.M):
        failures.append(f"appstreamcli: {result.stdout}{result.stderr}")
    return failures


def lintian_failures(*targets):
    result = subprocess.run(["lintian", "--pedantic", "--display-info", *map(str, targets)],
                            capture_output=True, text=True)
    output = result.stdout.strip()
    print(f"lintian --pedantic {' '.join(t.name for t in targets)}: exit "
          f"{result.returncode}, output:\n{output or '(none)'}")
    failures = [f"lintian: {line}" for line in output.splitlines()
                if re.match(r"[EWP]: ", line) or (
                    line.startswith("I: ") and any(t in line for t in LINTIAN_INFO_TAGS))]
    if result.returncode not in (0, 2) and not failures:
        failures.append(f"lintian failed ({result.returncode}): {result.stderr}")
    return failures


def build_path_failures(debs, folders):
    failures = []
    for package, deb in debs.items():
        for name, (info, data) in deb_members(deb).items():
            for folder in folders:
                if data is not None and str(folder).encode() in data:
                    failures.append(f"{package}: {name} holds the path {folder}")
    return failures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source-dir", type=pathlib.Path, required=True)
    parser.add_argument("--build-dir", type=pathlib.Path, required=True,
                        help="a configured build folder, whose install rules the packages follow")
    parser.add_argument("--version", required=True)
    parser.add_argument("--out", type=pathlib.Path, required=True)
    args = parser.parse_args()
    source_dir = args.source_dir.resolve()
    epoch = int(run("dpkg-parsechangelog", "-l", str(source_dir / "debian/changelog"),
                    "-STimestamp").strip())

    # Side by side, to keep the test short beside the others.
    with concurrent.futures.ThreadPoolExecutor(2) as pool:
        one = pool.submit(build, source_dir, args.out / "one", args.version,
                          source_package=True)
        two = pool.submit(build, source_dir, args.out / "second-build" / "umask-077",
                          args.version, umask=0o077)
        (first, first_tree), (second, second_tree) = one.result(), two.result()

    failures = []
    for package in PACKAGES:
        print(f"sha256 {sha256(first[package])}  {first[package]}")
        print(f"sha256 {sha256(second[package])}  {second[package]}")
        if first[package].read_bytes() != second[package].read_bytes():
            failures.append(f"{first[package].name} differs between two builds, the second "
                            "under umask 077")
        size = run("dpkg-deb", "-f", str(first[package]), "Installed-Size").strip()
        print(f"{package}: {first[package].stat().st_size} bytes, Installed-Size {size} KiB")
    failures += check_packages(first, first_tree, args.build_dir, epoch, args.version)
    failures += build_path_failures(first, (first_tree, source_dir))
    failures += build_path_failures(second, (second_tree,))
    dsc = args.out / "one" / f"pagewash_{args.version}.dsc"
    changes = args.out / "one" / f"pagewash_{args.version}_amd64.changes"
    failures += lintian_failures(dsc, changes)

    for failure in failures:
        print(f"FAIL: {failure}")
    if failures:
        return 1
    shutil.rmtree(args.out, ignore_errors=True)
    print("ok: " + ", ".join(d.name for d in first.values()))
    return 0


if __name__ == "__main__":
    sys.exit(main())
