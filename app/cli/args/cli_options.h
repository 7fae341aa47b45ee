#pragma once

// The command line of pagewash-cli, parsed into a plain record.

#include <string>
#include <vector>

#include "core/strip/block_selection.h"

namespace pagewash::cli {

struct CliOptions {
  bool overwrite = false;
  bool recursive = false;
  bool dry_run = false;
  // -0/--null: the --files-from list is NUL-separated (newline-separated
  // without it), and so are the paths --list and --check print.
  bool nul_separated = false;
  bool verbose = false;
  bool quiet = false;
  unsigned jobs = 1;
  std::vector<std::string> includes;  // name patterns taken in a walk
  std::vector<std::string> paths;     // in the order given

  // Walk controls.
  std::vector<std::string> excludes;  // --exclude GLOB: names, or relative paths with a "/"
  bool hidden = false;                // -H/--hidden: names beginning with "." are walked too
  int max_depth = -1;                 // --max-depth N as find: 1 is the named folder's own entries; -1 no limit
  bool follow_links = false;          // -L/--follow: links to files met in a walk are converted

  // The list of paths: --files-from=FILE ("-" for standard input), taken
  // after the paths. Standard input is never both a list and the filter's.
  std::string files_from;             // empty: none

  // Backups, with -w: --backup[=SUFFIX] keeps each original beside it as
  // NAME + SUFFIX; --backup-dir=DIR under DIR at its path below the walk's
  // root (as given for a named or listed file), + SUFFIX where one is given.
  bool backup = false;
  std::string backup_suffix;          // ".orig" for --backup alone
  std::string backup_dir;             // empty: beside the file

  // What is printed.
  // --check: convert nothing, list what would change on content alone, exit
  // 1 if any would; the parser sets dry_run with it, so nothing can be written.
  bool check = false;
  bool list = false;                  // -l/--list: print only the paths that would change, or did
  bool json = false;                  // --json: one JSON object per file and a summary
  bool blocks = false;                // --blocks: a line per block removed (and kept)

  // Which blocks go: --only-containing TEXT, --keep-containing TEXT, and the
  // files of --only-containing-from/--keep-containing-from, read before the
  // run (selection_texts.h).
  BlockSelection selection;
  std::vector<std::string> only_containing_from, keep_containing_from;
  bool diff = false;                  // --diff: a unified diff of each changed file on stdout

  // The filter: "pagewash-cli -" alone, or --stdout FILE; the stripped
  // bytes go to standard output. paths and files_from are then empty, and
  // no option that selects or writes files is set.
  bool filter = false;
  std::string filter_input;           // "-" for standard input
};

enum class ParseStatus {
  kRun,         // options holds what to do
  kDone,        // --help or --version: text goes to stdout, exit 0
  kUsageError,  // text goes to stderr, exit 2
};

struct ParsedCommandLine {
  ParseStatus status = ParseStatus::kRun;
  std::string text;
  CliOptions options;
};

// `args` are the arguments after the program name, as UTF-8 on Windows and
// as the bytes they are elsewhere. `default_jobs` is what -j defaults to.
ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args,
                                   unsigned default_jobs);

// The patterns a walk takes when no --include is given.
std::vector<std::string> DefaultIncludes();

}  // namespace pagewash::cli
