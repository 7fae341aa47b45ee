"""Wine's own messages in the standard error of a program run under Wine,
told apart from the program's: the end-to-end harnesses run Windows programs
with Wine's error channel on (CHANNELS, through cmake/wine-run), so that a
start that Wine ends says why, and restart such a start only when Wine said
something.
"""

import re

# Given to cmake/wine-run as PAGEWASH_WINEDEBUG: errors only, no traces.
CHANNELS = "err+all"

# A debug channel's line ("0024:err:module:import_dll ..."), the loader's
# and the server's own ("wine: ...", "wineserver: ...").
_WINE_LINE = re.compile(rb"^(?:[0-9a-f]{4,8}:(?:err|warn|fixme|trace):|wine: |wineserver: "
                        rb"|wine client error)")
# The launcher's note, on every start, that the 32-bit half is missing:
# harmless for a 64-bit program.
_NO_WINE32 = (b"it looks like wine32 is missing", b"multiarch needs to be enabled first",
              b'execute "dpkg --add-architecture i386', b"apt-get install wine32")


def split(stderr):
    """(the program's standard error, Wine's lines other than the 32-bit
    note) from what a run wrote to standard error."""
    program, wine = [], []
    for line in stderr.splitlines(keepends=True):
        if line.startswith(_NO_WINE32):
            continue
        (wine if _WINE_LINE.match(line) else program).append(line)
    return b"".join(program), wine


# The loader's own words when it could not set up the process (the shared
# user data page's fixed address was taken, as happens now and then with
# address space randomisation): the program never ran, whatever exit code
# Wine then gives.
_LOADER_FAILED = (b"wine: failed to map the shared user data",)


def loader_failed(wine):
    """Whether Wine's lines say its loader gave up before the program ran."""
    return any(line.startswith(_LOADER_FAILED) for line in wine)
