"""The options a program's --help lists, short and long forms alike: what
the checks that hold other lists of options (shell completions, manual
pages) compare against."""
import re
import subprocess

OPTION = re.compile(r"(?<![\w-])(--?[A-Za-z0-9][A-Za-z0-9-]*)")


def help_options(program):
    text = subprocess.run([program, "--help"], capture_output=True, text=True,
                          check=True).stdout
    found = set()
    for line in text.splitlines():
        # An option line: two or six spaces, then the option (and its short
        # or long twin), then its description after two spaces or more.
        entry = re.match(r"^ {2,6}(-[^ ].*?)(?: {2,}|$)", line)
        if entry:
            found |= set(OPTION.findall(entry.group(1)))
    return found
