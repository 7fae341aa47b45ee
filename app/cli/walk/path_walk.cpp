#include "app/cli/walk/path_walk.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <thread>

#include "app/cli/base/reason_codes.h"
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

}  // namespace

namespace {

// Folders made ready ahead of the walk hold at most about this many
// entries together, whatever the number of folders allows: a few very
// large folders must not be held all at once.
constexpr std::size_t kMostItemsAhead = std::size_t{1} << 13;

struct FolderWork;
using WorkPtr = std::shared_ptr<FolderWork>;

// One entry of a folder made ready: a step to hand on, or a folder to
// enter in its place.
struct Item {
  WalkStep step;
  WorkPtr inner;  // set: a sub-folder, walked here
};

// One folder of a walk: what to open and, once it is made ready, what it
// holds, in the walk's order.
struct FolderWork {
  FolderHandle parent;      // null for a walk's root; let go once made
  std::string parent_path;
  FolderEntry entry;        // its entry in the parent
  std::string path;
  std::string relative;     // "" for a walk's root
  int depth = 0;
  // Its place in the walk's order: the index of each folder on the way
  // down, its own last, so that comparing places compares walk order.
  std::vector<std::uint32_t> place;

  enum class State { kWaiting, kMaking, kReady };
  State state = State::kWaiting;
  // Opened and listed: `items` are its entries. Otherwise `items` holds
  // the one step said in its place, or none for a folder gone since it
  // was listed.
  bool entered = false;
  std::vector<Item> items;
  // Entered: the folder, held open while the walk is in it, as each
  // folder on the way down is.
  FolderHandle folder;
};

// A folder's failure to open or be read, as a step: none for a folder gone
// since its parent was listed, and one that became something else
// meanwhile (a link, put in its place to lead the walk elsewhere) is passed
// over as what it now is.
void SayFailure(FolderWork& work, bool opened, const FolderError& error) {
  WalkStep step;
  step.path = work.path;
  step.kind = WalkStepKind::kUnreadableFolder;
  step.error = error.code;
  if (!work.parent && !opened && error.failure == FolderFailure::kRefusedLink) {
    step.kind = WalkStepKind::kRefusedLink;
  } else if (work.parent && !opened && error.failure == FolderFailure::kNoFolderThere) {
    switch (TypeInFolder(work.parent, work.parent_path, work.entry.name)) {
      case EntryType::kMissing: return;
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
  work.items.push_back({std::move(step), nullptr});
}

// Sorts each entry of the listed folder into a step or a folder to enter.
void SortEntries(FolderWork& work, const FolderHandle& folder, std::vector<FolderEntry>& entries,
                 const WalkControls& controls, const WalkSharing& sharing, unsigned worker) {
  std::sort(entries.begin(), entries.end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  work.items.reserve(entries.size());
  for (FolderEntry& entry : entries) {
    std::string relative =
        work.relative.empty() ? entry.name : work.relative + "/" + entry.name;
    const char* reason = nullptr;
    switch (ChooseInWalk(entry, relative, work.depth, controls, reason)) {
      case WalkChoice::kLeaveOut: break;
      case WalkChoice::kEnter: {
        auto inner = std::make_shared<FolderWork>();
        inner->parent = folder;
        inner->parent_path = work.path;
        inner->path = path::Join(work.path, entry.name);
        inner->relative = std::move(relative);
        inner->depth = work.depth + 1;
        inner->place = work.place;
        inner->place.push_back(static_cast<std::uint32_t>(work.items.size()));
        inner->entry = std::move(entry);
        work.items.push_back({WalkStep(), std::move(inner)});
        break;
      }
      case WalkChoice::kConvert: {
        WalkStep step;
        step.path = path::Join(work.path, entry.name);
        step.name_start = step.path.size() - entry.name.size();
        step.folder = folder;
        step.relative = std::move(relative);
        if (sharing.prepare) sharing.prepare(step, worker);
        work.items.push_back({std::move(step), nullptr});
        break;
      }
      case WalkChoice::kPassOver: {
        WalkStep step;
        step.kind = WalkStepKind::kPassedOver;
        step.path = path::Join(work.path, entry.name);
        step.reason = reason;
        work.items.push_back({std::move(step), nullptr});
        break;
      }
    }
  }
}

// Opens and lists the folder of `work` and sorts its entries, or says why
// it could not.
void Make(FolderWork& work, const WalkControls& controls, const WalkSharing& sharing,
          unsigned worker) {
  FolderHandle folder;
  FolderError error;
  const bool opened =
      work.parent ? OpenSubfolder(work.parent, work.parent_path, work.entry.name, work.entry.id,
                                  folder, error)
                  : OpenWalkRoot(work.path, folder, error);
  std::vector<FolderEntry> entries;
  if (opened && SameFolder(folder, controls.backup_folder)) {
    WalkStep step;
    step.kind = WalkStepKind::kPassedOver;
    step.path = work.path;
    step.reason = kBackupFolder;
    work.items.push_back({std::move(step), nullptr});
  } else if (opened && ListFolder(folder, work.path, entries, error)) {
    work.entered = true;
    SortEntries(work, folder, entries, controls, sharing, worker);
    work.folder = std::move(folder);
  } else {
    SayFailure(work, opened, error);
  }
  // The parent stays open while the walk is in it; this work no longer
  // needs it.
  work.parent.reset();
}

// The folders of one walk, made ready on the caller's thread or ahead of
// it by helpers: each helper makes the waiting folder that comes first in
// the walk's order, while fewer than `most_ahead` made ahead wait to be
// reached. The caller makes a folder it reaches itself when no helper has
// started it, so it never waits for one that may not start.
class SharedWalk {
 public:
  SharedWalk(const WalkControls& controls, const WalkSharing& sharing)
      : controls_(controls), sharing_(sharing) {}
  SharedWalk(const SharedWalk&) = delete;
  SharedWalk& operator=(const SharedWalk&) = delete;
  ~SharedWalk() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      ending_ = true;
    }
    wake_.notify_all();
    for (std::thread& helper : helpers_) helper.join();
  }

  // Folders that the walk will reach, for the helpers to make ahead.
  void Offer(const std::vector<WorkPtr>& works) {
    if (sharing_.helpers == 0 || sharing_.most_ahead == 0 || works.empty()) return;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      for (const WorkPtr& work : works) waiting_.insert(work);
      // Started once there is a second folder to walk: a walk of one
      // folder alone costs no thread.
      if (helpers_.empty() && waiting_.size() > 1) {
        for (unsigned i = 1; i <= sharing_.helpers; ++i) {
          helpers_.emplace_back([this, i] { Help(i); });
        }
      }
    }
    wake_.notify_all();
  }

  // Returns once `work` is ready, made here when no helper has started it.
  void Reach(const WorkPtr& work) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (work->state == FolderWork::State::kWaiting) {
      waiting_.erase(work);
      work->state = FolderWork::State::kMaking;
      lock.unlock();
      Make(*work, controls_, sharing_, 0);
      OfferInner(*work);
      lock.lock();
      work->state = FolderWork::State::kReady;
      return;
    }
    made_.wait(lock, [&] { return work->state == FolderWork::State::kReady; });
    --ahead_;
    items_ahead_ -= work->items.size();
    lock.unlock();
    wake_.notify_all();
  }

 private:
  struct ByPlace {
    bool operator()(const WorkPtr& a, const WorkPtr& b) const { return a->place < b->place; }
  };

  void OfferInner(const FolderWork& work) {
    std::vector<WorkPtr> inner;
    for (const Item& item : work.items) {
      if (item.inner) inner.push_back(item.inner);
    }
    Offer(inner);
  }

  void Help(unsigned worker) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
      wake_.wait(lock, [&] {
        return ending_ || (!waiting_.empty() && ahead_ < sharing_.most_ahead &&
                           items_ahead_ < kMostItemsAhead);
      });
      if (ending_) return;
      const WorkPtr work = *waiting_.begin();
      waiting_.erase(waiting_.begin());
      work->state = FolderWork::State::kMaking;
      ++ahead_;
      lock.unlock();
      Make(*work, controls_, sharing_, worker);
      OfferInner(*work);
      lock.lock();
      work->state = FolderWork::State::kReady;
      items_ahead_ += work->items.size();
      made_.notify_all();
    }
  }

  const WalkControls& controls_;
  const WalkSharing& sharing_;
  std::mutex mutex_;
  std::condition_variable wake_;  // helpers: a folder waits, there is room, or the end
  std::condition_variable made_;  // the caller: a folder a helper made is ready
  std::set<WorkPtr, ByPlace> waiting_;
  std::size_t ahead_ = 0;        // made or being made by helpers, not yet reached
  std::size_t items_ahead_ = 0;  // the entries of those made
  bool ending_ = false;
  std::vector<std::thread> helpers_;
};

// A folder of the walk's way down, and its next entry.
struct Frame {
  WorkPtr work;
  std::size_t next = 0;
};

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
  WalkFolders({root}, controls, WalkSharing(), take);
}

void WalkFolders(const std::vector<std::string>& roots, const WalkControls& controls,
                 const WalkSharing& sharing, const std::function<bool(WalkStep&&)>& take) {
  SharedWalk shared(controls, sharing);
  std::vector<WorkPtr> works;
  for (std::size_t i = 0; i < roots.size(); ++i) {
    auto work = std::make_shared<FolderWork>();
    work->path = roots[i];
    work->place = {static_cast<std::uint32_t>(i)};
    works.push_back(std::move(work));
  }
  shared.Offer(works);
  std::vector<Frame> stack;
  // Hands on the steps of `work` made ready, or enters it.
  const auto reach = [&](const WorkPtr& work) {
    shared.Reach(work);
    if (work->entered) {
      stack.push_back({work, 0});
      return true;
    }
    for (Item& item : work->items) {
      if (!take(std::move(item.step))) return false;
    }
    return true;
  };
  for (WorkPtr& next_root : works) {
    // Each root is let go once walked, its folder closed with it.
    const WorkPtr root = std::move(next_root);
    if (!reach(root)) return;
    while (!stack.empty()) {
      Frame& frame = stack.back();
      if (frame.next == frame.work->items.size()) {
        stack.pop_back();  // closes the folder, unless files of it wait to be converted
        continue;
      }
      Item& item = frame.work->items[frame.next++];
      if (item.inner) {
        // `frame` may move when the stack grows: the work is held by itself.
        const WorkPtr inner = std::move(item.inner);
        if (!reach(inner)) return;
      } else if (!take(std::move(item.step))) {
        return;
      }
    }
  }
}

}  // namespace pagewash::cli
