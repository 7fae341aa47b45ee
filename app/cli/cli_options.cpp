/*
 * Declares the options to CLI11, which writes the parsed values straight into the CliOptions of
 * the result, and turns each way parsing can end into a status with its text. Nothing is printed
 * and the process is not ended here; that is left to the caller. Rules between options that CLI11
 * is not told about are checked after the parse, and defaults that a given value should replace
 * are filled in last.
 */
#include "app/cli/cli_options.h"

#include <CLI/CLI.hpp>

#include <algorithm>

#include "pagewash/version.h"

namespace pagewash::cli {
namespace {

constexpr char kUsage[] =
    "Usage: pagewash-cli [options] PATH...\n"
    "Try 'pagewash-cli --help' for more information.\n";

constexpr char kVersion[] = "pagewash-cli " PAGEWASH_VERSION;

// The most jobs that can make sense: far more threads than cores only add
// memory, as every job holds one whole file.
constexpr unsigned kMostJobs = 1024;

}  // namespace

std::vector<std::string> DefaultIncludes() { return {"*.html", "*.htm", "*.xhtml"}; }

ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args,
                                   unsigned default_jobs) {
  ParsedCommandLine parsed;
  CliOptions& o = parsed.options;
  // A default of 0, which a core count may be when unknown, becomes 1, and 5000 becomes 1024. The
  // range check further down is for a value given with -j, where 0 is an error instead.
  o.jobs = std::clamp(default_jobs, 1u, kMostJobs);

  CLI::App app{
      "Cuts every script block (from \"<script\", any letter case, through the\n"
      "next \"</script>\") out of each file, as the Pagewash window does with\n"
      "dropped files. The result goes to \"~\" + the file name beside it, or\n"
      "over the file with -w.",
      "pagewash-cli"};
  app.set_version_flag("--version", kVersion);
  app.add_flag("-w,--overwrite", o.overwrite, "Write the result over each file");
  app.add_flag("-r,--recursive", o.recursive,
               "Walk the folders among the paths (links to folders are not followed)");
  // An option bound to a vector would otherwise go on taking arguments: in "--include *.txt docs",
  // docs has to stay a PATH. One value per use, with TakeAll, still lets the option be repeated.
  app.add_option("--include", o.includes,
                 "In a walk, take only names matching GLOB (repeatable; case-insensitive;\n"
                 "default *.html *.htm *.xhtml)")
      ->type_name("GLOB")
      ->expected(1)
      ->allow_extra_args(false)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  app.add_flag("-n,--dry-run", o.dry_run,
               "Write nothing; report what each file would lose");
  app.add_flag("-0,--null", o.null_separated_stdin,
               "With - as a PATH, read NUL-separated paths from standard input");
  app.add_option("-j,--jobs", o.jobs, "Files converted in parallel (default: the number of cores)")
      ->type_name("N")
      ->check(CLI::Range(1u, kMostJobs));
  CLI::Option* verbose = app.add_flag("-v,--verbose", o.verbose, "Report every file");
  CLI::Option* quiet =
      app.add_flag("-q,--quiet", o.quiet, "Report only skipped files: no summary, no progress");
  // The exclusion works in both directions, so declaring it on one of the two is enough.
  verbose->excludes(quiet);
  app.add_option("PATH", o.paths, "Files or folders; - reads paths from standard input (with -0)")
      ->required();

  // CLI11 takes its vector in reverse and consumes it from the back; passed in the given order,
  // the arguments would be read last to first.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  // The help and version exceptions derive from ParseError, so their handlers must come before it,
  // or --help would end as a usage error.
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    parsed.status = ParseStatus::kDone;
    parsed.text = app.help();
    return parsed;
  } catch (const CLI::CallForVersion& e) {
    parsed.status = ParseStatus::kDone;
    parsed.text = std::string(e.what()) + "\n";
    return parsed;
  } catch (const CLI::ParseError& e) {
    parsed.status = ParseStatus::kUsageError;
    parsed.text = std::string("pagewash-cli: ") + e.what() + "\n" + kUsage;
    return parsed;
  }

  const bool reads_stdin = std::find(o.paths.begin(), o.paths.end(), "-") != o.paths.end();
  // Both or neither is accepted. "-" alone fails, as does "-0 a.html"; "-0 -" passes, and so does
  // "a.html".
  if (reads_stdin != o.null_separated_stdin) {
    parsed.status = ParseStatus::kUsageError;
    parsed.text = std::string("pagewash-cli: ") +
                  (reads_stdin ? "- reads paths from standard input only with -0\n"
                               : "-0 needs - among the paths\n") +
                  kUsage;
    return parsed;
  }
  // Filled in after the parse so that a given --include replaces the default patterns and does not
  // add to them.
  if (o.includes.empty()) o.includes = DefaultIncludes();
  return parsed;
}

}  // namespace pagewash::cli
