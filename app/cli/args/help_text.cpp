/*
 * Defines the two fixed texts the command line parser hands back for printing. ParseCommandLine
 * copies the long one into its result when --help is met, with the status that sends it to
 * standard output, and adds the short one after the message of a usage error, which goes to
 * standard error. Both are written by hand and nothing derives them from the option table in
 * cli_options.cpp, so an option added, renamed or given another default there has to be changed
 * here too. The platform is chosen when compiling, so a Windows build carries its own list example
 * and closing examples.
 */
#include "app/cli/args/help_text.h"

namespace pagewash::cli {

// Follows the line "pagewash-cli: " + problem + "\n", so a run without paths prints three lines:
// "pagewash-cli: no PATH given", the usage line and the pointer to --help. The parser adds nothing
// after this text, so the last line needs its own "\n". Only the plain PATH form is named, and the
// other forms are left to the long text. The extern declaration in the header gives this const
// array external linkage; without it a const at namespace scope would be local to this file and
// the parser could not link to it.
const char kShortUsage[] =
    "Usage: pagewash-cli [options] PATH...\n"
    "Try 'pagewash-cli --help' for more information.\n";

// Adjacent literals are joined into one array, so each printed line needs its own "\n", and a
// comma or semicolon between pieces would end the text early. The last #ifdef therefore holds the
// closing semicolon in both branches, and a line added after it would have to go into each. The
// parser builds a std::string from the bare pointer, which stops at the first NUL, so no "\0" may
// stand in here. Defaults are repeated by hand: .orig from kDefaultBackupSuffix, and the three
// name patterns from DefaultIncludes.
const char kHelpText[] =
    "Usage: pagewash-cli [options] PATH...         files, and folders with -r\n"
// Windows has no find that writes NUL-separated lists: there the list comes
// from any program that writes one.
#ifdef _WIN32
    "       pagewash-cli -0 [options] --files-from=-\n"
    "                                             the NUL-separated paths listed on\n"
    "                                             standard input\n"
#else
    "       find ... -print0 | pagewash-cli -0 [options] --files-from=-\n"
    "                                             the paths listed on standard input\n"
#endif
    "       pagewash-cli [options] --files-from=FILE [PATH...]\n"
    "                                             the paths listed in FILE\n"
    "       pagewash-cli --check [options] PATH...  convert nothing: list what would\n"
    "                                             change, exit 1 if anything would\n"
    "       pagewash-cli --diff [-n] [options] PATH...\n"
    "                                             a unified diff of each change\n"
    "       pagewash-cli - < IN > OUT             filter standard input to output\n"
    "       pagewash-cli --stdout FILE > OUT      filter FILE to standard output\n"
    "\n"
    "Cuts every script block (from \"<script\", any letter case, through the next\n"
    "\"</script>\") out of each file, as the Pagewash window does with dropped files.\n"
    "The result goes to \"~\" + the file name beside it, or over the file with -w.\n"
    "\n"
    "What is converted:\n"
    "  -w, --overwrite        write the result over each file\n"
    "      --backup[=SUFFIX]  with -w, keep each original as NAME+SUFFIX beside\n"
    "                         it (default .orig; Linux only)\n"
    "      --backup-dir=DIR   with -w, keep each original under DIR at its path\n"
    "                         below the walked folder (as given when named)\n"
    "  -n, --dry-run          write nothing; report what each file would lose\n"
    "      --check            write nothing; list each file that would change,\n"
    "                         judged on its content alone (also read-only files)\n"
    "  -r, --recursive        walk the folders among the paths\n"
    "      --include=GLOB     in a walk, take only names matching GLOB\n"
    "                         (repeatable; default *.html *.htm *.xhtml)\n"
    "      --exclude=GLOB     in a walk, pass over names matching GLOB (repeatable)\n"
    "                         GLOB: * ? [a-z] [!a-z] {a,b}; ** crosses folders;\n"
    "                         with a '/' it matches the path below the named\n"
    "                         folder, from its top ('/vendor', 'docs/*.html')\n"
    "  -H, --hidden           walk names that begin with '.' too\n"
    "      --max-depth=N      walk N levels at most (1: the folder's own entries)\n"
    "  -L, --follow           in a walk, convert files reached through links\n"
    "      --files-from=FILE  convert the paths listed in FILE, one a line\n"
    "                         ('-': standard input), after the PATHs\n"
    "  -0, --null             the list is NUL-separated, and so are the paths\n"
    "                         --list and --check print\n"
    "  -j, --jobs=N           files converted in parallel (default: the cores)\n"
    "\n"
    "Which blocks go (default: all; exact bytes, as grep -F; repeatable):\n"
    "      --only-containing=TEXT       only the blocks that contain TEXT\n"
    "      --keep-containing=TEXT       keep the blocks that contain TEXT (keep wins)\n"
    "      --only-containing-from=FILE  the same, one TEXT a line of FILE\n"
    "      --keep-containing-from=FILE\n"
    "  A kept block stays whole and the scan goes on after it.\n"
    "\n"
    "What is printed:\n"
    "  -v, --verbose          a line for every file and every entry passed over\n"
    "  -q, --quiet            only the lines about skipped files\n"
    "  -l, --list             only the paths that changed (with -n: would change)\n"
    "      --json             a JSON object per file and a summary, one a line\n"
    "      --blocks           a line per block: PATH:LINE:COLUMN: N bytes: <script...\n"
    "      --diff             a unified diff of each changed file, which patch -p1\n"
    "                         applies; the other lines go to standard error\n"
    "      --stdout FILE      filter FILE to standard output ('-': standard input)\n"
    "  -h, --help             this text\n"
    "  -V, --version          the version\n"
    "\n"
    "Exit status: 0 every file was converted or unchanged (with --check: none\n"
    "would change); 1 a file that was to be converted was not (with --check: one\n"
    "would change); 2 a usage error, standard output failed, or with --check a\n"
    "file could not be read. Ctrl-C finishes the files under way, and the\n"
    "program then ends by that signal.\n"
    "\n"
    "Examples:\n"
    "  pagewash-cli -w -r --exclude=vendor site\n"
    "      strip every page under site in place, but none under a vendor folder\n"
#ifdef _WIN32
    "  pagewash-cli --check -r site\n"
    "      list the pages under site that still hold scripts; exit 1 if any do\n";
#else
    "  pagewash-cli -w -r --backup-dir=/root/site-orig site\n"
    "      strip every page under site in place, keeping each original\n"
    "  find . -name '*.html' -mtime -1 -print0 | pagewash-cli -0 -w --files-from=-\n"
    "      strip the pages changed in the last day, in place\n";
#endif

}  // namespace pagewash::cli
