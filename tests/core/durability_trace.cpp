/*
 * Turns the text of an strace log into a list of events and checks that list against the order a
 * durable replacement needs. ReadTrace joins split calls, learns what the descriptors stand for
 * and boils each call of interest down to a TraceEvent. OrderProblems then works on indexes into
 * that list: it first follows the links and renames to find when each name got which file, then
 * looks around each output's placement for writes and flushes of that file. Both depend on a file
 * having one identity throughout, its inode while unnamed and its path otherwise.
 */
#include "tests/core/durability_trace.h"

#include <cstddef>
#include <map>
#include <regex>
#include <sstream>

namespace pagewash::test_trace {
namespace {

// "12<path>" or "12</dir/#345>(deleted)": a descriptor as -y shows it.
const std::regex kDescriptor(R"((\d+|AT_FDCWD)<([^>]*)>(\(deleted\))?)");

// Which file a shown descriptor stands for: an unnamed file by its inode
// ("/dir/#345" with "(deleted)"), any other by its path.
std::string FileOf(const std::string& path, bool deleted) {
  // "/d/#11" marked deleted becomes "#11", the same through whichever descriptor it is shown. A
  // deleted file with an ordinary name keeps its path.
  const std::size_t slash = path.rfind('/');
  if (deleted && slash != std::string::npos && path.compare(slash + 1, 1, "#") == 0) {
    return path.substr(slash + 1);
  }
  return path;
}

struct Argument {
  std::string text;      // as written
  std::string fd_file;   // for a shown descriptor: FileOf it
  std::string fd_path;   // for a shown descriptor: its path
  std::string string;    // for a quoted string: its text
};

// Splits the arguments of a call at the top-level commas.
std::vector<Argument> Arguments(const std::string& inside) {
  std::vector<Argument> arguments;
  std::string current;
  int depth = 0;
  bool quoted = false;
  // Runs one step past the end with a made-up comma, so that the last argument is stored like the
  // others. Empty text therefore gives one empty argument, not none.
  for (std::size_t i = 0; i <= inside.size(); ++i) {
    const char c = i < inside.size() ? inside[i] : ',';
    if (quoted) {
      current += c;
      // The character after a backslash is taken along unseen, so an escaped quote does not end
      // the string.
      if (c == '\\' && i + 1 < inside.size()) current += inside[++i];
      else if (c == '"') quoted = false;
      continue;
    }
    if (c == '"') quoted = true;
    if (c == '{' || c == '[' || c == '(' || c == '<') ++depth;
    if (c == '}' || c == ']' || c == ')' || c == '>') --depth;
    // Commas inside brackets or a shown path do not split: "[{iov_base=\"ab\", iov_len=2}], 1" is
    // two arguments. A stray closing bracket takes the depth below 0, and splitting still goes on.
    if (c == ',' && depth <= 0) {
      Argument argument;
      const std::size_t start = current.find_first_not_of(' ');
      argument.text = start == std::string::npos ? "" : current.substr(start);
      std::smatch shown;
      if (std::regex_match(argument.text, shown, kDescriptor)) {
        argument.fd_path = shown[2];
        argument.fd_file = FileOf(shown[2], shown[3].matched);
      }
      // Ends at the closing quote, so the dots strace puts after a shortened string are left out.
      if (argument.text.size() >= 2 && argument.text.front() == '"') {
        argument.string = argument.text.substr(1, argument.text.find('"', 1) - 1);
      }
      arguments.push_back(argument);
      current.clear();
      continue;
    }
    current += c;
  }
  return arguments;
}

// An absolute name ignores the folder descriptor, as the *at calls do.
std::string Joined(const std::string& folder, const std::string& name) {
  if (!name.empty() && name.front() == '/') return name;
  return folder + "/" + name;
}

}  // namespace

std::vector<TraceEvent> ReadTrace(const std::string& text) {
  using Kind = TraceEvent::Kind;
  std::vector<TraceEvent> events;
  std::map<std::string, std::string> unfinished;  // by process: the call so far
  std::map<std::string, std::map<std::string, std::string>> descriptors;  // by process
  const std::regex prefix(R"(^(?:\[pid\s+)?(\d+)\]?\s+)");
  const std::regex resumed(R"(^<\.\.\. \w+ resumed>)");
  const std::regex call(R"(^(\w+)\((.*)\)\s+=\s+(-?\d+|\?)(.*)$)");
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // Lines without a process id, as strace writes without -f, share the process "0".
    std::string process = "0";
    std::smatch matched;
    if (std::regex_search(line, matched, prefix)) {
      process = matched[1];
      line = matched.suffix();
    }
    const std::size_t cut = line.find(" <unfinished ...>");
    if (cut != std::string::npos) {
      // Held back until the call returns, so that its event takes its place in the list then. Kept
      // by process because other threads' lines come in between.
      unfinished[process] = line.substr(0, cut);
      continue;
    }
    if (std::regex_search(line, matched, resumed)) {
      line = unfinished[process] + std::string(matched.suffix());
      unfinished.erase(process);
    }
    // Every descriptor shown tells what it stands for, the returned one too.
    for (std::sregex_iterator it(line.begin(), line.end(), kDescriptor), end; it != end; ++it) {
      // A later line replaces an earlier one, so a number used again stands for the newer file.
      // Done before the filter below, so that calls which make no event, such as openat, teach
      // this too.
      descriptors[process][(*it)[1]] = FileOf((*it)[2], (*it)[3].matched);
    }
    if (!std::regex_match(line, matched, call)) continue;
    const std::string name = matched[1];
    const std::vector<Argument> args = Arguments(matched[2]);
    // A "?" means that no result was seen, and counts as failed.
    const bool succeeded = matched[3] != "?" && matched[3].str().front() != '-';
    if (args.empty()) continue;

    TraceEvent event{Kind::kWrite, "", "", "", succeeded};
    if (name == "write" || name == "pwrite64" || name == "writev" || name == "pwritev" ||
        name == "pwritev2") {
      // Failed writes are dropped here, while other failed calls stay in the list with `succeeded`
      // false for the judge to pass over.
      if (!succeeded || args[0].fd_file.empty()) continue;
      event.kind = Kind::kWrite;
      event.file = args[0].fd_file;
    } else if (name == "fsync" || name == "fdatasync") {
      event.kind = Kind::kFlush;
      event.file = args[0].fd_file;
    } else if (name == "syncfs") {
      event.kind = Kind::kFlushAll;
    } else if (name == "io_uring_enter") {
      event.kind = Kind::kRing;
    } else if (name == "linkat" && args.size() >= 5) {
      event.kind = Kind::kName;
      event.to = Joined(args[2].fd_path, args[3].string);
      const std::string& source = args[1].string;
      // With this flag and an empty source, the descriptor itself is the file to be linked.
      if (args[4].text.find("AT_EMPTY_PATH") != std::string::npos && source.empty()) {
        event.file = args[0].fd_file;
      } else if (source.rfind("/proc/self/fd/", 0) == 0) {
        // "/proc/self/fd/" is 14 characters long, so "/proc/self/fd/5" leaves "5", which is looked
        // up among the descriptors this process has shown.
        event.file = descriptors[process][source.substr(14)];
      } else {
        event.file = Joined(args[0].fd_path, source);
      }
    } else if ((name == "renameat" || name == "renameat2") && args.size() >= 4) {
      event.kind = Kind::kRename;
      // A rename shows names, not the file behind them, so `file` stays empty and OrderProblems
      // works it out.
      event.from = Joined(args[0].fd_path, args[1].string);
      event.to = Joined(args[2].fd_path, args[3].string);
    } else if (name == "rename" && args.size() >= 2) {
      event.kind = Kind::kRename;
      event.from = args[0].string;
      event.to = args[1].string;
    } else {
      continue;
    }
    events.push_back(event);
  }
  return events;
}

std::vector<std::string> OrderProblems(const std::vector<TraceEvent>& events,
                                       const std::vector<std::string>& outputs,
                                       const std::string& folder) {
  using Kind = TraceEvent::Kind;
  std::vector<std::string> problems;
  // Which file each name stands for as the calls go by, and where each
  // output got its file.
  std::map<std::string, std::string> file_at;
  struct Placement {
    std::size_t at;
    std::string file;
  };
  std::map<std::string, std::vector<Placement>> placements;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const TraceEvent& event = events[i];
    // A link or rename that failed gave no name to anything.
    if (!event.succeeded || (event.kind != Kind::kName && event.kind != Kind::kRename)) continue;
    std::string file = event.file;
    if (event.kind == Kind::kRename) {
      const auto known = file_at.find(event.from);
      // A file named from the start is written under its own name.
      file = known != file_at.end() ? known->second : event.from;
      // The file has moved on, so a later file under the same temporary name must not be taken for
      // it.
      file_at.erase(event.from);
    }
    file_at[event.to] = file;
    // Temporary names are recorded too, but only the outputs are looked up below.
    placements[event.to].push_back(Placement{i, file});
  }

  std::size_t previous = 0;
  bool first = true;
  std::size_t last_placement = 0;
  for (const std::string& output : outputs) {
    const auto found = placements.find(output);
    if (found == placements.end()) {
      problems.push_back(output + " was never put in place");
      continue;
    }
    // Reported, and the first placement is then the one judged.
    if (found->second.size() != 1) {
      problems.push_back(output + " was put in place " + std::to_string(found->second.size()) +
                         " times");
    }
    const Placement& placed = found->second.front();
    // Compared with the output listed just before it that was placed at all, so missing ones do
    // not disturb the order.
    if (!first && placed.at < previous) {
      problems.push_back(output + " was put in place before the output that came before it");
    }
    first = false;
    previous = placed.at;
    if (placed.at > last_placement) last_placement = placed.at;

    // Its content: the last write before the placement, then a flush that
    // covers this file, then the placement.
    std::size_t written = 0;
    bool any_write = false;
    for (std::size_t i = 0; i < placed.at; ++i) {
      if (events[i].kind == Kind::kWrite && events[i].file == placed.file) {
        written = i;
        any_write = true;
      }
    }
    bool flushed = false;
    // With a write at 3, a flush at 4 and the rename at 6, the search covers 4 and 5 and finds the
    // flush. A flush at 2 would not count. Without a write in the trace, it starts at 0.
    for (std::size_t i = any_write ? written + 1 : 0; i < placed.at && !flushed; ++i) {
      const TraceEvent& event = events[i];
      // A ring submission is accepted for whichever file is being judged, since the trace does not
      // tell which files it flushed.
      flushed = event.succeeded &&
                ((event.kind == Kind::kFlush && event.file == placed.file) ||
                 event.kind == Kind::kFlushAll || event.kind == Kind::kRing);
    }
    if (!flushed) {
      problems.push_back(output + " was put in place before its content was flushed");
    }
    for (std::size_t i = placed.at + 1; i < events.size(); ++i) {
      if (events[i].kind == Kind::kWrite && events[i].file == placed.file) {
        problems.push_back(output + " was written after it was put in place");
        break;
      }
    }
  }

  bool folder_flushed = false;
  // Only a successful fsync or fdatasync of the folder itself counts here, not syncfs or a ring,
  // and `folder` must be spelled as strace shows it.
  for (std::size_t i = last_placement + 1; i < events.size() && !folder_flushed; ++i) {
    folder_flushed = events[i].kind == Kind::kFlush && events[i].succeeded &&
                     events[i].file == folder;
  }
  if (!outputs.empty() && !folder_flushed) {
    problems.push_back("the folder " + folder + " was not flushed after the last placement");
  }
  return problems;
}

}  // namespace pagewash::test_trace
