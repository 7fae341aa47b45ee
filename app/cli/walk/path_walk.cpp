#include "app/cli/walk/path_walk.h"

#include <algorithm>

#include "app/cli/report/reason_codes.h"
#include "core/text/path.h"

namespace pagewash::cli {
namespace {

// The words of each reason, with their codes, are in reason_codes.cpp.
constexpr const char* kEarlierOutput = kEarlierOutputReason;
constexpr const char* kLinkToFolder = kLinkToFolderReason;
constexpr const char* kLinkToNothing = kLinkToNothingReason;
constexpr const char* kNotRegular = kNotRegularReason;
constexpr const char* kBackup = kBackupReason;
constexpr const char* kBackupFolder = kBackupFolderReason;

// The outputs of an earlier run: never taken again but by name.
bool IsEarlierOutput(std::string_view name) { return !name.empty() && name.front() == '~'; }

bool AnyMatches(const std::vector<Glob>& globs, std::string_view name,
                std::string_view relative_path, bool is_folder) {
  for (const Glob& glob : globs) {
    if (!glob.by_path) {
      if (GlobMatches(glob, name)) return true;
      continue;
    }
    if (GlobMatches(glob, relative_path)) return true;
    // "build/" names the folder only.
    if (is_folder && GlobMatches(glob, std::string(relative_path) + "/")) return true;
  }
  return false;
}

bool AddGlobs(const std::vector<std::string>& patterns, const char* option,
              std::vector<Glob>& globs, std::string& problem) {
  for (const std::string& pattern : patterns) {
    Glob glob;
    std::string what;
    if (!CompileGlob(pattern, glob, what)) {
      problem = std::string(option) + " '" + pattern + "': " + what;
      return false;
    }
    globs.push_back(std::move(glob));
  }
  return true;
}

struct Frame {
  FolderHandle folder;
  std::string path;
  std::string relative;  // "" for the named folder
  std::vector<FolderEntry> entries;
  std::size_t next = 0;
  int depth = 0;
};

// Opens and lists one folder into `frame`; a failure is a step of its own.
// A folder gone since its parent was listed is no step at all, and one that
// became something else meanwhile (a link, put in its place to lead the
// walk elsewhere) is passed over as what it now is.
bool Open(const FolderHandle* parent, const std::string& parent_path, const FolderEntry& entry,
          const WalkControls& controls, Frame& frame,
          const std::function<bool(WalkStep&&)>& take, bool& go_on) {
  const std::string& name = entry.name;
  FolderError error;
  const bool opened = parent ? OpenSubfolder(*parent, parent_path, name, entry.id, frame.folder,
                                             error)
                             : OpenWalkRoot(frame.path, frame.folder, error);
  if (opened && SameFolder(frame.folder, controls.backup_folder)) {
    WalkStep step;
    step.kind = WalkStepKind::kPassedOver;
    step.path = frame.path;
    step.reason = kBackupFolder;
    go_on = take(std::move(step));
    return false;
  }
  if (opened && ListFolder(frame.folder, frame.path, frame.entries, error)) {
    std::sort(frame.entries.begin(), frame.entries.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
    return true;
  }
  WalkStep step;
  step.path = frame.path;
  step.kind = WalkStepKind::kUnreadableFolder;
  step.error = error.code;
  if (!parent && !opened && error.failure == FolderFailure::kRefusedLink) {
    step.kind = WalkStepKind::kRefusedLink;
  } else if (parent && !opened && error.failure == FolderFailure::kNoFolderThere) {
    switch (TypeInFolder(*parent, parent_path, name)) {
      case EntryType::kMissing: return false;
      case EntryType::kFolder: break;  // a folder again: it could not be opened
      case EntryType::kLinkToFolder:
        step.kind = WalkStepKind::kPassedOver;
        step.reason = kLinkToFolder;
        break;
      default:
        step.kind = WalkStepKind::kPassedOver;
        step.reason = kNoLongerFolderReason;
        break;
    }
  }
  go_on = take(std::move(step));
  return false;
}

}  // namespace

bool MakeWalkControls(const CliOptions& options, WalkControls& controls, std::string& problem) {
  controls = WalkControls();
  controls.hidden = options.hidden;
  controls.max_depth = options.max_depth;
  controls.follow_links = options.follow_links;
  if (options.backup) controls.backup_suffix = options.backup_suffix;
  return AddGlobs(options.includes.empty() ? DefaultIncludes() : options.includes, "--include",
                  controls.includes, problem) &&
         AddGlobs(options.excludes, "--exclude", controls.excludes, problem);
}

WalkChoice ChooseInWalk(const FolderEntry& entry, std::string_view relative_path, int depth,
                        const WalkControls& controls, const char*& reason) {
  const std::string& name = entry.name;
  const bool is_folder = entry.type == EntryType::kFolder;
  // An entry of the named folder is one level down, as find counts.
  if (controls.max_depth >= 0 && depth >= controls.max_depth) return WalkChoice::kLeaveOut;
  if (!controls.hidden && !name.empty() && name.front() == '.') return WalkChoice::kLeaveOut;
  if (AnyMatches(controls.excludes, name, relative_path, is_folder)) return WalkChoice::kLeaveOut;
  switch (entry.type) {
    case EntryType::kMissing: return WalkChoice::kLeaveOut;
    case EntryType::kFolder:
      return controls.max_depth < 0 || depth + 1 < controls.max_depth ? WalkChoice::kEnter
                                                                       : WalkChoice::kLeaveOut;
    case EntryType::kLinkToFolder: reason = kLinkToFolder; return WalkChoice::kPassOver;
    default: break;
  }
  if (!AnyMatches(controls.includes, name, relative_path, false)) return WalkChoice::kLeaveOut;
  if (IsEarlierOutput(name)) {
    reason = kEarlierOutput;
    return WalkChoice::kPassOver;
  }
  if (IsBackupName(controls, name)) {
    reason = kBackup;
    return WalkChoice::kPassOver;
  }
  switch (entry.type) {
    case EntryType::kFile: return WalkChoice::kConvert;
    case EntryType::kLinkToFile:
      if (controls.follow_links) return WalkChoice::kConvert;
      reason = kLinkToFileReason;
      return WalkChoice::kPassOver;
    case EntryType::kDanglingLink: reason = kLinkToNothing; return WalkChoice::kPassOver;
    default: reason = kNotRegular; return WalkChoice::kPassOver;
  }
}

bool IsBackupName(const WalkControls& controls, std::string_view name) {
  const std::string& suffix = controls.backup_suffix;
  return !suffix.empty() && name.size() > suffix.size() &&
         name.substr(name.size() - suffix.size()) == suffix;
}

const char* PassedOverInList(EntryType type, std::string_view name, bool recursive) {
  switch (type) {
    case EntryType::kMissing: return nullptr;
    case EntryType::kFolder:
    case EntryType::kLinkToFolder: return recursive ? nullptr : kFolderReason;
    case EntryType::kDanglingLink: return kLinkToNothing;
    case EntryType::kOther: return kNotRegular;
    case EntryType::kFile:
    case EntryType::kLinkToFile: break;
  }
  return IsEarlierOutput(name) ? kEarlierOutput : nullptr;
}

void WalkFolder(const std::string& root, const WalkControls& controls,
                const std::function<bool(WalkStep&&)>& take) {
  std::vector<Frame> stack(1);
  stack.back().path = root;
  bool go_on = true;
  if (!Open(nullptr, std::string(), FolderEntry{std::string(), EntryType::kFolder}, controls,
            stack.back(), take, go_on)) {
    return;
  }
  while (go_on && !stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next == frame.entries.size()) {
      stack.pop_back();  // closes the folder, unless files of it wait to be converted
      continue;
    }
    const FolderEntry& entry = frame.entries[frame.next++];
    const std::string relative =
        frame.relative.empty() ? entry.name : frame.relative + "/" + entry.name;
    const char* reason = nullptr;
    switch (ChooseInWalk(entry, relative, frame.depth, controls, reason)) {
      case WalkChoice::kLeaveOut: break;
      case WalkChoice::kEnter: {
        Frame inner;
        inner.path = path::Join(frame.path, entry.name);
        inner.relative = relative;
        inner.depth = frame.depth + 1;
        // `frame` may move when the stack grows: copy what Open needs first.
        const FolderHandle parent = frame.folder;
        const std::string parent_path = frame.path;
        if (Open(&parent, parent_path, entry, controls, inner, take, go_on)) {
          stack.push_back(std::move(inner));
        }
        break;
      }
      case WalkChoice::kConvert: {
        WalkStep step;
        step.path = path::Join(frame.path, entry.name);
        step.name_start = step.path.size() - entry.name.size();
        step.folder = frame.folder;
        step.relative = relative;
        go_on = take(std::move(step));
        break;
      }
      case WalkChoice::kPassOver: {
        WalkStep step;
        step.kind = WalkStepKind::kPassedOver;
        step.path = path::Join(frame.path, entry.name);
        step.reason = reason;
        go_on = take(std::move(step));
        break;
      }
    }
  }
}

}  // namespace pagewash::cli
