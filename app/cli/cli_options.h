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
