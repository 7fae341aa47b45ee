#include "app/cli/args/cli_options.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <iterator>
#include <string_view>

#include "app/cli/args/help_text.h"
#include "app/cli/glob/name_pattern.h"

#include "pagewash/version.h"

namespace pagewash::cli {
namespace {

constexpr char kVersion[] = "pagewash-cli " PAGEWASH_VERSION;

// The most jobs that can make sense: far more threads than cores only add
// memory, as every job holds one whole file.
constexpr unsigned kMostJobs = 1024;

enum class Id {
  kOverwrite, kRecursive, kDryRun, kNull, kVerbose, kQuiet, kHidden, kFollow, kList, kCheck,
  kJson, kHelp, kVersion, kJobs, kInclude, kExclude, kMaxDepth, kFilesFrom, kStdout,
  kBackup, kBackupDir, kDiff,
  kBlocks, kOnlyContaining, kKeepContaining, kOnlyContainingFrom, kKeepContainingFrom,
};

struct KnownOption {
  char short_name;  // 0: none
  const char* long_name;
  Id id;
  bool takes_value;
  bool value_optional = false;  // given only as --name=VALUE
};

constexpr KnownOption kOptions[] = {
    {'w', "overwrite", Id::kOverwrite, false},   {'r', "recursive", Id::kRecursive, false},
    {'n', "dry-run", Id::kDryRun, false},        {'0', "null", Id::kNull, false},
    {'v', "verbose", Id::kVerbose, false},       {'q', "quiet", Id::kQuiet, false},
    {'H', "hidden", Id::kHidden, false},         {'L', "follow", Id::kFollow, false},
    {'l', "list", Id::kList, false},             {0, "check", Id::kCheck, false},
    {0, "json", Id::kJson, false},               {'h', "help", Id::kHelp, false},
    {'V', "version", Id::kVersion, false},       {'j', "jobs", Id::kJobs, true},
    {0, "include", Id::kInclude, true},          {0, "exclude", Id::kExclude, true},
    {0, "max-depth", Id::kMaxDepth, true},       {0, "files-from", Id::kFilesFrom, true},
    {0, "stdout", Id::kStdout, true},            {0, "diff", Id::kDiff, false},
    {0, "backup", Id::kBackup, true, true},      {0, "backup-dir", Id::kBackupDir, true},
    {0, "blocks", Id::kBlocks, false},           {0, "only-containing", Id::kOnlyContaining, true},
    {0, "keep-containing", Id::kKeepContaining, true},
    {0, "only-containing-from", Id::kOnlyContainingFrom, true},
    {0, "keep-containing-from", Id::kKeepContainingFrom, true},
};

constexpr char kDefaultBackupSuffix[] = ".orig";

const KnownOption* FindLong(std::string_view name) {
  for (const KnownOption& option : kOptions) {
    if (name == option.long_name) return &option;
  }
  return nullptr;
}

const KnownOption* FindShort(char name) {
  for (const KnownOption& option : kOptions) {
    if (option.short_name != 0 && option.short_name == name) return &option;
  }
  return nullptr;
}

// The known long option nearest to the unknown `name` (without "--"): the
// only one it begins, else the one fewest edits away, when that is close
// enough to be a slip rather than another word; null when none is.
const KnownOption* NearestLong(std::string_view name) {
  const KnownOption* nearest = nullptr;
  int prefix_of = 0;
  for (const KnownOption& option : kOptions) {
    if (!name.empty() && std::string_view(option.long_name).substr(0, name.size()) == name) {
      nearest = &option;
      ++prefix_of;
    }
  }
  if (prefix_of == 1) return nearest;
  nearest = nullptr;
  // Edits: a byte inserted, removed, changed, or two neighbours swapped.
  const std::size_t most = name.size() < 6 ? 1 : 2;
  std::size_t best = most + 1;
  for (const KnownOption& option : kOptions) {
    const std::string_view known = option.long_name;
    std::vector<std::vector<std::size_t>> d(name.size() + 1,
                                            std::vector<std::size_t>(known.size() + 1));
    for (std::size_t i = 0; i <= name.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= known.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= name.size(); ++i) {
      for (std::size_t j = 1; j <= known.size(); ++j) {
        const std::size_t changed = name[i - 1] == known[j - 1] ? 0 : 1;
        d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + changed});
        if (i > 1 && j > 1 && name[i - 1] == known[j - 2] && name[i - 2] == known[j - 1]) {
          d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
      }
    }
    if (d[name.size()][known.size()] < best) {
      best = d[name.size()][known.size()];
      nearest = &option;
    }
  }
  return nearest;
}

std::string LongName(Id id) {
  for (const KnownOption& option : kOptions) {
    if (option.id == id) return std::string("--") + option.long_name;
  }
  return std::string();
}

// Digits only: no sign, no blanks, no "0x"; false with `error` set otherwise.
bool ParseCount(const std::string& shown_name, const std::string& text, std::int64_t least,
                std::int64_t most, std::int64_t& value, std::string& error) {
  if (text.empty() || !std::all_of(text.begin(), text.end(),
                                   [](char c) { return c >= '0' && c <= '9'; })) {
    error = "option '" + shown_name + "': '" + text + "' is not a number";
    return false;
  }
  std::int64_t parsed = 0;
  for (char c : text) {
    parsed = parsed * 10 + (c - '0');
    if (parsed > most) break;  // stops before the sum can overflow
  }
  if (parsed < least || parsed > most) {
    error = "option '" + shown_name + "': " + text + " is out of range (" +
            std::to_string(least) + " to " + std::to_string(most) + ")";
    return false;
  }
  value = parsed;
  return true;
}

struct ParseState {
  CliOptions& o;
  bool help = false;
  bool version = false;
  bool includes_given = false;
  bool backup_suffix_given = false;
  std::string error;  // the first problem; empty while there is none
};

bool Apply(ParseState& s, const KnownOption& option, const std::string& shown_name,
           const std::string& value) {
  CliOptions& o = s.o;
  std::int64_t number = 0;
  switch (option.id) {
    case Id::kOverwrite: o.overwrite = true; return true;
    case Id::kRecursive: o.recursive = true; return true;
    case Id::kDryRun: o.dry_run = true; return true;
    case Id::kNull: o.nul_separated = true; return true;
    case Id::kVerbose: o.verbose = true; return true;
    case Id::kQuiet: o.quiet = true; return true;
    case Id::kHidden: o.hidden = true; return true;
    case Id::kFollow: o.follow_links = true; return true;
    case Id::kList: o.list = true; return true;
    case Id::kCheck: o.check = true; return true;
    case Id::kJson: o.json = true; return true;
    case Id::kBlocks: o.blocks = true; return true;
    case Id::kOnlyContaining: o.selection.only_containing.push_back(value); return true;
    case Id::kKeepContaining: o.selection.keep_containing.push_back(value); return true;
    case Id::kOnlyContainingFrom: o.only_containing_from.push_back(value); return true;
    case Id::kKeepContainingFrom: o.keep_containing_from.push_back(value); return true;
    case Id::kHelp: s.help = true; return true;
    case Id::kVersion: s.version = true; return true;
    case Id::kJobs:
      if (!ParseCount(shown_name, value, 1, kMostJobs, number, s.error)) return false;
      o.jobs = static_cast<unsigned>(number);
      return true;
    case Id::kMaxDepth:
      if (!ParseCount(shown_name, value, 0, INT_MAX, number, s.error)) return false;
      o.max_depth = static_cast<int>(number);
      return true;
    case Id::kInclude:
    case Id::kExclude: {
      // A pattern that cannot match what it seems to say would leave a
      // walk wider or narrower than asked, without a word.
      Glob glob;
      std::string problem;
      if (!CompileGlob(value, glob, problem)) {
        s.error = "option '" + shown_name + "': '" + value + "': " + problem;
        return false;
      }
      (option.id == Id::kInclude ? o.includes : o.excludes).push_back(value);
      if (option.id == Id::kInclude) s.includes_given = true;
      return true;
    }
    case Id::kDiff: o.diff = true; return true;
    case Id::kFilesFrom:
      // A second list would silently replace the first.
      if (!o.files_from.empty()) {
        s.error = "option '" + shown_name + "' given twice";
        return false;
      }
      o.files_from = value;
      return true;
    case Id::kBackup:
      // A suffix with a "/" would put the backup elsewhere; "." or ".."
      // alone would make it a name of another entry.
      if (value.find('/') != std::string::npos || value == "." || value == "..") {
        s.error = "option '" + shown_name + "': '" + value +
                  "' is no suffix (it may hold no '/', nor be '.' or '..')";
        return false;
      }
      o.backup = true;
      o.backup_suffix = value.empty() ? kDefaultBackupSuffix : value;
      s.backup_suffix_given = !value.empty();
      return true;
    case Id::kBackupDir: o.backup_dir = value; return true;
    case Id::kStdout:
      if (o.filter) {
        s.error = "option '" + shown_name + "' given twice";
        return false;
      }
      o.filter = true;
      o.filter_input = value;
      return true;
  }
  return true;
}

// The value of an option given as the next argument. An empty value, or
// one that looks like an option, is refused rather than taken: "--include=
// . sub" must not turn "." into a pattern, nor "--include -w" hide a -w.
bool NextValue(ParseState& s, const std::vector<std::string>& args, std::size_t& i,
               const std::string& shown_name, const std::string& long_name,
               std::string& value) {
  if (i + 1 >= args.size()) {
    s.error = "option '" + shown_name + "' needs a value";
    return false;
  }
  const std::string& next = args[i + 1];
  if (next.empty()) {
    s.error = "option '" + shown_name + "' needs a value; it was empty";
    return false;
  }
  if (next.size() > 1 && next[0] == '-') {
    s.error = "option '" + shown_name + "' needs a value, not the option '" + next +
              "' (write --" + long_name + "=" + next + " for a value that begins with '-')";
    return false;
  }
  ++i;
  value = next;
  return true;
}

bool ParseLong(ParseState& s, const std::vector<std::string>& args, std::size_t& i) {
  const std::string& arg = args[i];
  const std::size_t equals = arg.find('=');
  const std::string name = arg.substr(0, equals);
  const KnownOption* option = FindLong(std::string_view(name).substr(2));
  if (option == nullptr) {
    s.error = "unknown option '" + name + "'";
    if (const KnownOption* nearest = NearestLong(std::string_view(name).substr(2))) {
      s.error += std::string(" (did you mean --") + nearest->long_name + "?)";
    }
    return false;
  }
  std::string value;
  if (!option->takes_value) {
    if (equals != std::string::npos) {
      s.error = "option '" + name + "' takes no value";
      return false;
    }
  } else if (option->value_optional && equals == std::string::npos) {
    // No value: the option's default.
  } else if (equals != std::string::npos) {
    value = arg.substr(equals + 1);
    if (value.empty()) {
      s.error = "option '" + name + "' needs a value; it was empty";
      return false;
    }
  } else if (!NextValue(s, args, i, name, option->long_name, value)) {
    return false;
  }
  return Apply(s, *option, name, value);
}

// "-wrn", "-j4", "-j 4": switches may share one argument; an option with a
// value takes the rest of it, or the next argument.
bool ParseShortGroup(ParseState& s, const std::vector<std::string>& args, std::size_t& i) {
  const std::string arg = args[i];
  for (std::size_t k = 1; k < arg.size(); ++k) {
    const std::string shown_name = std::string("-") + arg[k];
    const KnownOption* option = FindShort(arg[k]);
    if (option == nullptr) {
      s.error = "unknown option '" + shown_name + "'";
      return false;
    }
    if (!option->takes_value) {
      if (!Apply(s, *option, shown_name, std::string())) return false;
      continue;
    }
    std::string value = arg.substr(k + 1);
    if (value.empty() && !NextValue(s, args, i, shown_name, option->long_name, value)) {
      return false;
    }
    return Apply(s, *option, shown_name, value);
  }
  return true;
}

// The first option set that makes no sense for the filter, which converts
// one stream and names no file; empty when there is none.
std::string FirstFilterConflict(const CliOptions& o, bool includes_given) {
  const std::pair<bool, Id> set[] = {
      {o.overwrite, Id::kOverwrite},   {o.recursive, Id::kRecursive},
      {o.dry_run, Id::kDryRun},        {o.check, Id::kCheck},
      {o.list, Id::kList},             {o.json, Id::kJson},
      {o.nul_separated, Id::kNull}, {!o.files_from.empty(), Id::kFilesFrom},
      {includes_given, Id::kInclude},  {!o.excludes.empty(), Id::kExclude},
      {o.hidden, Id::kHidden},         {o.max_depth >= 0, Id::kMaxDepth},
      {o.follow_links, Id::kFollow},   {o.backup, Id::kBackup},
      {!o.backup_dir.empty(), Id::kBackupDir}, {o.diff, Id::kDiff},
      {o.blocks, Id::kBlocks},
  };
  for (const auto& [given, id] : set) {
    if (given) return LongName(id);
  }
  return std::string();
}

// Once all are read: checks that the options go together (the first
// conflict's text, empty when they agree) and sets what they imply
// (--backup with --backup-dir, the filter for "-", --dry-run with --check).
std::string CheckAndComplete(CliOptions& o, bool includes_given, bool backup_suffix_given) {
  if (o.verbose && o.quiet) return "-v and -q do not go together";
  if (!o.backup_dir.empty()) {
    // Under DIR a backup keeps the file's own name, unless a suffix is given.
    if (!backup_suffix_given) o.backup_suffix.clear();
    o.backup = true;
  }
#if defined(_WIN32)
  if (o.backup) return "--backup and --backup-dir are not available on Windows";
#endif
  if (o.list && o.json) return "--list and --json do not go together";
  // Those two print paths alone; a line about each other entry would break the list.
  if (o.verbose && (o.list || o.check)) return "-v does not go with --list or --check";
  // -q keeps only the skip lines on stderr, which would leave a list or a JSON
  // stream with nothing on stdout, not even its summary.
  if (o.quiet && (o.list || o.json)) return "-q does not go with --list or --json";
  // --json lists the blocks itself; --list and --check print paths alone.
  if (o.blocks && (o.json || o.list || o.check || o.quiet)) {
    return "--blocks does not go with --json, --list, --check or -q";
  }
  // The diffs fill standard output; nothing else may go there.
  if (o.diff && (o.list || o.json || o.blocks)) {
    return "--diff does not go with --list, --json or --blocks";
  }
  if (o.diff && o.quiet) return "-q does not go with --diff";

  // "-" is the filter and nothing else: a list of paths would otherwise be
  // taken for a page, or a page for a list, by one option more or less.
  const auto dashes = std::count(o.paths.begin(), o.paths.end(), "-");
  if (dashes > 0 && (o.paths.size() > 1 || o.filter || o.nul_separated ||
                     !o.files_from.empty())) {
    return "'-' is the filter and stands alone; a list of paths on standard input comes "
           "with --files-from=-";
  }
  if (dashes == 1) {
    o.filter = true;
    o.filter_input = "-";
    o.paths.clear();
  }
  if (o.filter) {
    if (!o.paths.empty()) return "the filter (--stdout FILE) takes no PATH";
    const std::string conflict = FirstFilterConflict(o, includes_given);
    if (!conflict.empty()) return conflict + " does not go with the filter";
    return std::string();
  }

  if (o.paths.empty() && o.files_from.empty()) return "no PATH given";
  if (o.backup && !o.overwrite) {
    return "--backup and --backup-dir keep the original of a file that -w rewrites: add -w";
  }
  // Nothing may be written when the run only looks.
  if (o.check) o.dry_run = true;
  return std::string();
}

}  // namespace

std::vector<std::string> DefaultIncludes() { return {"*.html", "*.htm", "*.xhtml"}; }

ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args,
                                   unsigned default_jobs) {
  ParsedCommandLine parsed;
  CliOptions& o = parsed.options;
  o.jobs = std::clamp(default_jobs, 1u, kMostJobs);
  ParseState s{o, false, false, false, false, std::string()};

  bool only_paths = false;
  for (std::size_t i = 0; i < args.size() && s.error.empty(); ++i) {
    const std::string& arg = args[i];
    if (only_paths || arg.size() < 2 || arg[0] != '-') {
      o.paths.push_back(arg);
    } else if (arg == "--") {
      only_paths = true;
    } else if (arg[1] == '-') {
      ParseLong(s, args, i);
    } else {
      ParseShortGroup(s, args, i);
    }
    // --help and --version answer at once, as in coreutils.
    if (s.help || s.version) {
      parsed.status = ParseStatus::kDone;
      parsed.text = s.help ? std::string(kHelpText) : std::string(kVersion) + "\n";
      return parsed;
    }
  }
  if (s.error.empty()) s.error = CheckAndComplete(o, s.includes_given, s.backup_suffix_given);
  if (!s.error.empty()) {
    parsed.status = ParseStatus::kUsageError;
    parsed.text = "pagewash-cli: " + s.error + "\n" + kShortUsage;
    return parsed;
  }
  if (o.includes.empty()) o.includes = DefaultIncludes();
  return parsed;
}

}  // namespace pagewash::cli
