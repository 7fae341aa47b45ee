#pragma once

// The command line of pagewash-cli, parsed into a plain record.

#include <string>
#include <vector>

namespace pagewash::cli {

struct CliOptions {
  bool overwrite = false;
  bool recursive = false;
  bool dry_run = false;
  bool null_separated_stdin = false;  // "-" among the paths reads them from stdin
  bool verbose = false;
  bool quiet = false;
  unsigned jobs = 1;
  std::vector<std::string> includes;  // name patterns taken in a walk
  std::vector<std::string> paths;     // in the order given

  // Walk controls.
  std::vector<std::string> excludes;  // --exclude GLOB: names, or relative paths with a "/"
  bool hidden = false;                // -H/--hidden: names beginning with "." are walked too
  int max_depth = -1;                 // --max-depth N: 0 is the named folder's own files; -1 no limit
  bool follow_links = false;          // -L/--follow: links to files met in a walk are converted

  // Lists of paths: --files-from=FILE ("-" for standard input); "-0 -" is
  // the same as --files-from=- --null.
  std::string files_from;             // empty: none

  // What is printed.
  bool check = false;                 // --check: convert nothing, list what would change, exit 1 if any
  bool list = false;                  // -l/--list: print only the paths that would change, or did
  bool json = false;                  // --json: one JSON object per file and a summary
  // -0/--null also separates printed paths with NUL (null_separated_stdin).

  // The filter: "pagewash-cli -" alone, or --stdout FILE; the stripped
  // bytes go to standard output.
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
