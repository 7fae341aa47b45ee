#!/usr/bin/env python3
"""Makes the .zip of one Windows build folder with cpack and checks it, then
builds the same source twice more in two other folders and checks that the
three packages are made alike: the two new ones byte for byte, although the
second one is built by a builder with umask 077.

The .zip: pagewash.exe (and any further program), LICENSE.txt and README.txt
with Windows line ends, in name order, stamped with SOURCE_DATE_EPOCH.
check_debian.py checks the Debian packages, with some helpers from here.
"""
import argparse
import concurrent.futures
import datetime
import hashlib
import io
import os
import pathlib
import re
import shutil
import struct
import subprocess
import sys
import tarfile
import tempfile
import zipfile

APP_ID = "io.github.pagewash.Pagewash"
ICON_SIZES = (16, 32, 48, 128, 256)

# Functions that _FORTIFY_SOURCE replaces by checked variants where it can.
FORTIFIABLE = {"memcpy", "memmove", "mempcpy", "memset", "stpcpy", "strcpy",
               "strncpy", "strcat", "strncat", "sprintf", "snprintf", "vsprintf",
               "vsnprintf", "printf", "fprintf", "read", "pread", "fgets", "realpath",
               "getcwd", "readlink", "wcscpy", "fread"}

# Informational lintian tags that name what the packages must not lack.
LINTIAN_INFO_TAGS = ("hardening-", "binary-has-unneeded-section",
                     "desktop-entry-lacks-keywords-entry")


def run(*command, cwd=None, env=None, binary=False, umask=-1):
    result = subprocess.run(command, cwd=cwd, env=env, capture_output=True,
                            text=not binary, umask=umask)
    if result.returncode != 0:
        sys.exit(f"{' '.join(map(str, command))} failed ({result.returncode}):\n"
                 f"{result.stdout}\n{result.stderr}")
    return result.stdout


def make_package(cpack, build_dir, out, pattern, env=None, umask=-1):
    # A folder of this test's own, emptied first: no package of an earlier
    # run can stand in for this one.
    shutil.rmtree(out, ignore_errors=True)
    out.mkdir(parents=True)
    run(cpack, "-B", str(out), cwd=build_dir, env=env, umask=umask)
    found = sorted(out.glob(pattern))
    if len(found) != 1:
        sys.exit(f"expected one {pattern} in {out}, found {found}")
    return found[0]


def short_version(version):
    """The window title's form of the version: major.minor."""
    return ".".join(version.split(".")[:2])


def quad_version(version):
    """A Windows version resource's four numbers."""
    return [int(n) for n in (version.split(".") + ["0", "0", "0"])[:4]]


def placeholder_failures(name, data):
    """A configure_file placeholder that reached the package unfilled."""
    left = sorted(set(re.findall(rb"@[A-Z][A-Z0-9_]*@", data)))
    return [f"{name}: unfilled {[p.decode() for p in left]}"] if left else []


def deb_members(package):
    """Every member of the data archive: name -> (TarInfo, bytes or None)."""
    data = run("dpkg-deb", "--fsys-tarfile", str(package), binary=True)
    members = {}
    with tarfile.open(fileobj=io.BytesIO(data)) as archive:
        for info in archive.getmembers():
            content = archive.extractfile(info).read() if info.isfile() else None
            members[info.name] = (info, content)
    return members


def zip_members(package):
    with zipfile.ZipFile(package) as archive:
        return [(info, archive.read(info)) for info in archive.infolist()]


def elf_hardening_failures(name, path):
    failures = []
    header = run("readelf", "-hlW", str(path))
    dynamic = run("readelf", "-dW", str(path))
    symbols = run("readelf", "--dyn-syms", "-W", str(path))
    sections = run("readelf", "-SW", str(path))
    if "DYN (Position-Independent Executable" not in header:
        failures.append(f"{name}: not a position-independent executable")
    if "GNU_RELRO" not in header:
        failures.append(f"{name}: no RELRO segment")
    if not re.search(r"\(FLAGS\)\s+BIND_NOW|\(FLAGS_1\)\s+Flags:.*\bNOW\b", dynamic):
        failures.append(f"{name}: symbols not bound at start (no BIND_NOW)")
    if "__stack_chk_fail" not in symbols:
        failures.append(f"{name}: no stack protector")
    # As lintian judges it: a program that calls functions glibc can check
    # must call at least one checked variant; one calling none needs none.
    imported = set(re.findall(r"\bUND\s+(\w+)", symbols))
    checked = {f for f in imported if f.endswith("_chk") and f != "__stack_chk_fail"}
    if not checked and imported & FORTIFIABLE:
        failures.append(f"{name}: calls {sorted(imported & FORTIFIABLE)} unchecked")
    if ".symtab" in sections or ".comment" in sections:
        failures.append(f"{name}: not stripped of .symtab and .comment")
    return failures


def check_zip(package, source_dir, epoch, version):
    failures = []
    members = zip_members(package)
    names = [info.filename for info, _ in members]
    programs = [n for n in names if n.endswith(".exe")]
    if names != sorted(names):
        failures.append(f"zip members not in name order: {names}")
    if set(names) - set(programs) != {"LICENSE.txt", "README.txt"} \
            or "pagewash.exe" not in programs or any("/" in n for n in names):
        failures.append(f"zip holds {names}, wanted pagewash.exe, LICENSE.txt, "
                        "README.txt and further programs at the root only")
    stamp = datetime.datetime.fromtimestamp(epoch, datetime.timezone.utc)
    for info, data in members:
        # DOS times have a resolution of two seconds; an odd second is
        # rounded either way.
        written = datetime.datetime(*info.date_time, tzinfo=datetime.timezone.utc)
        if abs((written - stamp).total_seconds()) > 1:
            failures.append(f"{info.filename}: time {info.date_time}, wanted {stamp} UTC")
        if info.filename.endswith(".exe"):
            failures += pe_failures(info.filename, data, epoch)
            failures += pe_version_failures(info.filename, data, version)
        elif b"\n" in data.replace(b"\r\n", b""):
            failures.append(f"{info.filename}: lines not ended with CR LF")
    texts = {info.filename: data for info, data in members}
    license_text = (source_dir / "LICENSE").read_bytes().replace(b"\n", b"\r\n")
    if texts.get("LICENSE.txt") != license_text:
        failures.append("LICENSE.txt is not LICENSE")
    readme = texts.get("README.txt", b"")
    for needed in (f"Pagewash {version}".encode(), b"Overwrite files", b"LICENSE.txt",
                   *(program.encode() for program in programs)):
        if needed not in readme:
            failures.append(f"README.txt lacks {needed!r}")
    return failures


def pe_version_failures(name, data, version):
    """The version a Windows program file shows: its version resource's
    numbers and texts, and its manifest's assembly version."""
    failures = []
    manifests = re.findall(rb"<assembly .*?</assembly>", data, re.S)
    if len(manifests) != 1:
        failures.append(f"{name}: {len(manifests)} manifests")
    for manifest in manifests:
        failures += placeholder_failures(f"{name}'s manifest", manifest)
    numbers = quad_version(version)
    # VS_FIXEDFILEINFO: signature, struct version, then the file's and the
    # product's version as two 32-bit halves each.
    at = data.find(struct.pack("<I", 0xFEEF04BD))
    if at < 0:
        return failures + [f"{name}: no version resource"]
    file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<IIII", data, at + 8)
    wanted = ((numbers[0] << 16) | numbers[1], (numbers[2] << 16) | numbers[3])
    if (file_ms, file_ls) != wanted or (product_ms, product_ls) != wanted:
        failures.append(f"{name}: version resource {file_ms:#x} {file_ls:#x} / "
                        f"{product_ms:#x} {product_ls:#x}, wanted {numbers}")
    quad = ".".join(map(str, numbers))
    for key in ("FileVersion", "ProductVersion"):
        # StringFileInfo: the key, NUL, padding to 32 bits, then the value.
        entry = re.search(re.escape(key.encode("utf-16-le")) + rb"\0\0(?:\0\0)?"
                          + re.escape(quad.encode("utf-16-le")) + rb"\0\0", data)
        if not entry:
            failures.append(f"{name}: {key} is not {quad}")
    # Every program names its maker and copyright, as Explorer's details show.
    for key in ("CompanyName", "LegalCopyright", "ProductName", "FileDescription"):
        if not re.search(re.escape(key.encode("utf-16-le")) + rb"\0\0(?:\0\0)?[^\0]", data):
            failures.append(f"{name}: no {key} in its version resource")
    if not re.search(rb'<assemblyIdentity type="win32" name="[^"]+" version="'
                     + re.escape(quad.encode()) + rb'"', data):
        failures.append(f"{name}: the manifest's assembly version is not {quad}")
    if name == "pagewash.exe":
        title = f"Pagewash {short_version(version)}\0".encode()
        if title not in data:
            failures.append(f"{name} holds no window title {title!r}")
    return failures


def pe_failures(name, data, epoch):
    if data[:2] != b"MZ" or len(data) < 0x40:
        return [f"{name} is no Windows program file"]
    header = struct.unpack_from("<I", data, 0x3C)[0]
    if data[header:header + 4] != b"PE\0\0":
        return [f"{name} is no Windows program file"]
    # A link time in the header would differ with every build; strip puts
    # SOURCE_DATE_EPOCH there, the linker nothing.
    link_time = struct.unpack_from("<I", data, header + 8)[0]
    failures = []
    if link_time not in (0, epoch):
        failures.append(f"{name}: link time {link_time} in its header")
    if struct.unpack_from("<II", data, header + 12) != (0, 0):
        failures.append(f"{name}: not stripped (a COFF symbol table)")
    return failures


def package_payload(package, kind):
    """name -> bytes of every file the package holds."""
    return {info.filename: data for info, data in zip_members(package)}


def build_path_failures(package, kind, folders):
    failures = []
    for name, data in package_payload(package, kind).items():
        for folder in folders:
            if str(folder).encode() in data:
                failures.append(f"{package.name}: {name} holds the path {folder}")
    return failures


def copy_source(source_dir, target, build_dir):
    # Build folders may lie anywhere in the source folder, under any name;
    # the one under test holds the copies themselves.
    def skip_builds(folder, names):
        folder = pathlib.Path(folder)
        return [n for n in names
                if n == ".git" or (folder / n).resolve() == build_dir
                or (folder / n / "CMakeCache.txt").exists()]
    # Fresh file times, as a checkout made at another moment would have.
    shutil.copytree(source_dir, target, ignore=skip_builds, copy_function=shutil.copy)


def take_umask(tree, umask):
    """The modes a checkout made under `umask` would have."""
    for folder, folders, files in os.walk(tree):
        for name in [folder] + [os.path.join(folder, n) for n in folders + files]:
            if not os.path.islink(name):
                os.chmod(name, os.stat(name).st_mode & ~umask & 0o7777)


def build_elsewhere(args, folder, pattern, umask=-1):
    """The package made from a copy of the source, built in another folder;
    with `umask`, by a builder whose checkout, build and packing all ran
    under that umask."""
    shutil.rmtree(folder, ignore_errors=True)
    source, build = folder / "source", folder / "build"
    copy_source(args.source_dir, source, args.build_dir.resolve())
    if umask != -1:
        take_umask(source, umask)
    # The time stamp is handed to the configure step alone, where a copy
    # without its git history takes it: building and packing must carry it
    # on by themselves, as they do after a configure that read it from git.
    plain_env = {k: v for k, v in os.environ.items() if k != "SOURCE_DATE_EPOCH"}
    env = dict(plain_env, SOURCE_DATE_EPOCH=str(args.epoch))
    configure = [args.cmake, "-S", str(source), "-B", str(build),
                 f"-DCMAKE_BUILD_TYPE={args.build_type}", "-DPAGEWASH_TESTS=OFF"]
    if args.toolchain:
        toolchain = pathlib.Path(args.toolchain)
        if toolchain.is_relative_to(args.source_dir):
            toolchain = source / toolchain.relative_to(args.source_dir)
        configure.append(f"-DCMAKE_TOOLCHAIN_FILE={toolchain}")
    else:
        configure += [f"-DCMAKE_C_COMPILER={args.c_compiler}",
                      f"-DCMAKE_CXX_COMPILER={args.cxx_compiler}"]
    run(*configure, env=env, umask=umask)
    run(args.cmake, "--build", str(build), "-j", "3", env=plain_env, umask=umask)
    package = make_package(args.cpack, build, folder / "package", pattern, env=plain_env,
                           umask=umask)
    return package, (source, build)


def describe_difference(first, second, kind):
    one, two = package_payload(first, kind), package_payload(second, kind)
    lines = []
    for name in sorted(set(one) | set(two)):
        a, b = one.get(name), two.get(name)
        if a != b:
            lines.append(f"  {name}: {len(a or b'')} and {len(b or b'')} bytes")
    return "\n".join(lines) or "  same files; the archives themselves differ"


def sha256(path):
    return hashlib.sha256(path.read_bytes()).hexdigest()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--kind", choices=("zip",), required=True)
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--cpack", required=True)
    parser.add_argument("--source-dir", type=pathlib.Path, required=True)
    parser.add_argument("--build-dir", type=pathlib.Path, required=True)
    parser.add_argument("--build-type", required=True)
    parser.add_argument("--toolchain", default="")
    parser.add_argument("--c-compiler", default="")
    parser.add_argument("--cxx-compiler", default="")
    parser.add_argument("--epoch", type=int, required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--out", type=pathlib.Path, required=True)
    args = parser.parse_args()
    args.source_dir = args.source_dir.resolve()
    pattern = f"*.{args.kind}"

    failures = []
    # The time stamp is the last commit's when git can tell it.
    if "SOURCE_DATE_EPOCH" not in os.environ and shutil.which("git"):
        last = subprocess.run(["git", "log", "-1", "--format=%ct"], cwd=args.source_dir,
                              capture_output=True, text=True)
        if last.returncode == 0 and last.stdout.strip() != str(args.epoch):
            failures.append(f"build stamped {args.epoch}, last commit {last.stdout.strip()}"
                            " (configure again)")

    package = make_package(args.cpack, args.build_dir, args.out / "package", pattern)
    failures += check_zip(package, args.source_dir, args.epoch, args.version)
    failures += build_path_failures(package, args.kind, (args.source_dir, args.build_dir))

    # Two more builds in folders of other names and depths, from copies with
    # fresh file times, the second one all under umask 077 (files 0600,
    # folders 0700): the packages must be the same bytes.
    # Side by side, to keep the test short beside the others.
    with concurrent.futures.ThreadPoolExecutor(2) as pool:
        builds = [pool.submit(build_elsewhere, args, args.out / "again" / name, pattern, umask)
                  for name, umask in (("one", -1), ("second-build-tree-umask-077", 0o077))]
        (first, first_folders), (second, _) = [b.result() for b in builds]
    print(f"sha256 {sha256(first)}  {first}")
    print(f"sha256 {sha256(second)}  {second}")
    if first.read_bytes() != second.read_bytes():
        failures.append(f"{first.name} differs between two builds, the second under "
                        "umask 077:\n"
                        + describe_difference(first, second, args.kind))
    failures += build_path_failures(first, args.kind, first_folders)

    for failure in failures:
        print(f"FAIL {package.name}: {failure}")
    if failures:
        return 1
    shutil.rmtree(args.out / "again", ignore_errors=True)
    print(f"ok {package}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
