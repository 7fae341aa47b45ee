#pragma once

// The files that one folder given with -r stands for, found one folder at
// a time and handed on as they are found, so that a tree of any size is
// walked in the memory of its largest folder.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/cli/args/cli_options.h"
#include "app/cli/walk/folder_listing.h"
#include "app/cli/glob/name_pattern.h"

namespace pagewash::cli {

struct WalkControls {
  std::vector<Glob> includes;  // files taken; folders are entered whatever their names
  std::vector<Glob> excludes;  // left out, files and folders alike
  bool hidden = false;         // names beginning with "." are left out unless set
  int max_depth = -1;          // as find: 1 the named folder's own entries, 0 none; -1: no limit
  bool follow_links = false;   // links to files are converted instead of passed over
  // Backups are never inputs: names ending in the suffix (none when empty)
  // are passed over, and so is the backup folder, where one is open.
  std::string backup_suffix;
  FolderHandle backup_folder;
};

// True for a name that the backups of this run end in.
bool IsBackupName(const WalkControls& controls, std::string_view name);

// The controls the options ask for. False, with `problem` naming the
// pattern and what is wrong with it, when a pattern does not compile.
bool MakeWalkControls(const CliOptions& options, WalkControls& controls, std::string& problem);

enum class WalkChoice {
  kLeaveOut,  // not a candidate at all (not included, excluded, hidden, too deep)
  kEnter,     // a folder walked into
  kConvert,   // a file handed to the core
  kPassOver,  // a candidate that is not converted, with its reason
};

// What a walk does with `entry`, met in a folder at `depth` (0 for the
// named folder) at `relative_path` below the named folder. `reason` is set
// for kPassOver.
WalkChoice ChooseInWalk(const FolderEntry& entry, std::string_view relative_path, int depth,
                        const WalkControls& controls, const char*& reason);

// Why an entry of a list of paths (-0, --files-from) is passed over, by the
// walk's rules: what is not a file, and a "~" name. Null when it is taken:
// a file or a link to one (a link named in a list keeps the rule of a named
// path: the core decides on it), a folder with `recursive` (walked), and
// nothing at all, which the core reports as missing.
const char* PassedOverInList(EntryType type, std::string_view name, bool recursive);

// kRefusedLink: the walk's root is reached through a link that is not
// followed, and nothing below it is walked.
enum class WalkStepKind { kFile, kPassedOver, kUnreadableFolder, kRefusedLink };

struct WalkStep {
  WalkStepKind kind = WalkStepKind::kFile;
  std::string path;
  FolderHandle folder;         // kFile: the open folder that holds it
  std::size_t name_start = 0;  // kFile: where its name begins in `path`
  std::string relative{};      // kFile: its path below the walk's root
  const char* reason = nullptr;  // kPassedOver
  int error = 0;               // kUnreadableFolder: the system's error code, for ErrorText
  // kFile: what WalkSharing::prepare worked out for it, of the caller's own
  // type, which the walk only carries to `take`; null without a prepare.
  std::shared_ptr<void> prepared{};
};

// How a walk shares its work out. Threads beside the caller's open, list
// and sort the folders the walk will enter next, and sort their entries
// into steps, while the caller hands on the steps of the folder before;
// the steps still reach `take` one at a time, in the walk's order, on the
// caller's thread.
struct WalkSharing {
  unsigned helpers = 0;  // threads beside the caller's; 0: the caller's alone
  // Folders made ready ahead of the walk, each held open with its steps
  // until the walk reaches it: what bounds the memory and the open
  // folders that sharing adds.
  std::size_t most_ahead = 0;
  // Run for every file step, on the thread that made the step, before it
  // is handed on; `worker` tells the threads apart (0 to `helpers`), for
  // state a thread keeps for itself.
  std::function<void(WalkStep& step, unsigned worker)> prepare{};
};

// Hands every step of the walk of `root` to `take`, depth first, the
// entries of each folder in byte order of their names; stops when `take`
// returns false. Each folder is listed whole before any of its files is
// handed on (a listing taken while files are renamed over others may show a
// name twice or not at all), and opened relative to its parent's handle
// without following a link, so the walk never leaves the tree nor loops.
void WalkFolder(const std::string& root, const WalkControls& controls,
                const std::function<bool(WalkStep&&)>& take);

// The walks of `roots`, one after the other, as WalkFolder gives them,
// with the work shared out as `sharing` says: a folder may be opened and
// listed before the steps ahead of it are taken.
void WalkFolders(const std::vector<std::string>& roots, const WalkControls& controls,
                 const WalkSharing& sharing, const std::function<bool(WalkStep&&)>& take);

}  // namespace pagewash::cli
