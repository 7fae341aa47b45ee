#include "core/files/linux/paths.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <pthread.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "core/files/layer_seam.h"
#include "core/text/path.h"
#include "core/files/linux/posix_failure.h"

namespace pagewash::file_io {
namespace {

// As many links in a row as the kernel follows before it gives up.
constexpr int kMostLinks = 40;

// Opens the folder `name` in `base`, not through a link. Read access is
// needed only to flush its entries; a folder that may be searched but not
// read is opened as a mere place.
File OpenFolderEntry(int base, const char* name) {
  File folder(::openat(base, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder.IsOpen() && errno == EACCES) {
    folder = File(::openat(base, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  return folder;
}

// The text of the link `name` in `folder`.
bool ReadLinkText(int folder, const std::string& name, std::string& text) {
  for (std::size_t size = 256; size <= (std::size_t{1} << 20); size *= 4) {
    text.resize(size);
    const ssize_t got = ::readlinkat(folder, name.c_str(), text.data(), size);
    if (got < 0) return false;
    if (static_cast<std::size_t>(got) < size) {
      text.resize(static_cast<std::size_t>(got));
      return true;
    }
  }
  errno = ENAMETOOLONG;
  return false;
}

// Pushes the components of `path` so that the first comes off last.
void PushComponents(const std::string& path, std::vector<std::string>& pending) {
  std::size_t end = path.size();
  while (end > 0) {
    const std::size_t slash = path.rfind('/', end - 1);
    const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
    if (end > start) pending.push_back(path.substr(start, end - start));
    if (slash == std::string::npos) break;
    end = slash;
  }
}

// The folder owner's or the user's own links, and root's, may steer a
// conversion; anybody else's may not.
bool MayFollowFolderLink(const struct stat& folder, const struct stat& link) {
  return KernelWouldFollow(folder, link) && (link.st_uid == ::geteuid() || link.st_uid == 0);
}

}  // namespace

bool KernelWouldFollow(const struct stat& folder, const struct stat& link) {
  const mode_t shared = S_ISVTX | S_IWOTH;
  if ((folder.st_mode & shared) != shared) return true;
  return link.st_uid == ::geteuid() || link.st_uid == folder.st_uid;
}

std::string ProcPathOf(int descriptor) {
  char path[48];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", descriptor);
  return path;
}

SkipReason OpenFolderSafely(int base, const std::string& path, File& folder) {
  File current = OpenFolderEntry(!path.empty() && path[0] == '/' ? AT_FDCWD : base,
                                 !path.empty() && path[0] == '/' ? "/" : ".");
  if (!current.IsOpen()) return LookFailure(errno);
  std::vector<std::string> pending;
  PushComponents(path, pending);
  int links = 0;
  while (!pending.empty()) {
    const std::string part = std::move(pending.back());
    pending.pop_back();
    if (part == ".") continue;
    struct stat entry;
    if (::fstatat(Descriptor(current), part.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
      return LookFailure(errno);
    }
    if (S_ISLNK(entry.st_mode)) {
      if (++links > kMostLinks) return SkipReason::kMissing;
      struct stat place;
      if (::fstat(Descriptor(current), &place) != 0) return LookFailure(errno);
      if (!MayFollowFolderLink(place, entry)) return SkipReason::kUnsafeLink;
      std::string text;
      if (!ReadLinkText(Descriptor(current), part, text)) return LookFailure(errno);
      if (text.empty()) return SkipReason::kMissing;
      PushComponents(text, pending);
      if (text[0] == '/') {
        current = OpenFolderEntry(AT_FDCWD, "/");
        if (!current.IsOpen()) return LookFailure(errno);
      }
      continue;
    }
    if (!S_ISDIR(entry.st_mode)) return SkipReason::kMissing;
    File next = OpenFolderEntry(Descriptor(current), part.c_str());
    if (!next.IsOpen()) {
      // Swapped for a link or a file since the look: looked at again, and
      // judged as what it is now.
      if ((errno == ELOOP || errno == ENOTDIR) && ++links <= kMostLinks) {
        pending.push_back(part);
        continue;
      }
      return LookFailure(errno);
    }
    current = std::move(next);
  }
  folder = std::move(current);
  return SkipReason::kNone;
}

SkipReason OpenFolderOfPath(const std::string& path, File& folder, std::string& name) {
  name = path::FileNameOf(path);
  if (name.empty()) return SkipReason::kFolder;  // "dir/" names a folder
  return OpenFolderSafely(AT_FDCWD, path::FolderOf(path), folder);
}

SkipReason FollowLinks(int start, std::string& name, File& moved, struct stat& entry) {
  for (int links = 0;; ++links) {
    const int folder = moved.IsOpen() ? Descriptor(moved) : start;
    if (::fstatat(folder, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
      return LookFailure(errno);
    }
    if (!S_ISLNK(entry.st_mode)) return SkipReason::kNone;
    if (links == kMostLinks) return SkipReason::kMissing;
    struct stat place;
    if (::fstat(folder, &place) != 0) return LookFailure(errno);
    if (!KernelWouldFollow(place, entry)) return SkipReason::kUnsafeLink;

    std::string text;
    if (!ReadLinkText(folder, name, text)) return LookFailure(errno);
    std::string next_name = path::FileNameOf(text);
    // A link to "dir/", "." or ".." names a folder.
    if (next_name.empty() || next_name == "." || next_name == "..") return SkipReason::kFolder;
    // A bare name stays in the folder the link is in.
    if (path::NameStart(text) != 0) {
      File next;
      const SkipReason opened = OpenFolderSafely(folder, path::FolderOf(text), next);
      if (opened != SkipReason::kNone) return opened;
      moved = std::move(next);
    }
    name = std::move(next_name);
  }
}

namespace {

// -1 until asked; asked again in a child process, which may live in a
// mount namespace of its own.
std::atomic<int> proc_reopens{-1};

void ForgetProcInChild() { proc_reopens.store(-1); }

}  // namespace

bool ProcReopensFiles() {
  int known = proc_reopens.load();
  if (known >= 0) return known == 1;
  static const bool forget_in_children = ::pthread_atfork(nullptr, nullptr, ForgetProcInChild) == 0;
  // Only procfs itself reopens the very file a descriptor holds; anything
  // else mounted at /proc would be a path like any other.
  struct statfs system;
  known = ::statfs("/proc/self/fd", &system) == 0 && system.f_type == PROC_SUPER_MAGIC ? 1 : 0;
  // Without the reset in children, every look asks again.
  if (forget_in_children) proc_reopens.store(known);
  return known == 1;
}

SkipReason OpenRegularFile(int folder, const std::string& name, int flags, File& file,
                           struct stat& looked, const std::string* hook_path, bool* link_found) {
  if (link_found != nullptr) *link_found = false;
  // O_PATH opens nothing: no FIFO writer is released, no device touched.
  const File entry(::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!entry.IsOpen()) return LookFailure(errno);
  if (::fstat(Descriptor(entry), &looked) != 0) return LookFailure(errno);
  if (S_ISDIR(looked.st_mode)) return SkipReason::kFolder;
  if (S_ISLNK(looked.st_mode)) {
    if (link_found != nullptr) {
      *link_found = true;
      return SkipReason::kNone;
    }
    // A link here took the place of what was looked at before.
    return SkipReason::kChangedMeanwhile;
  }
  if (!S_ISREG(looked.st_mode)) return SkipReason::kNotRegularFile;
  if (hook_path != nullptr) seam::Reached(seam::Moment::kInputLookedAt, *hook_path);
  return ReopenLookedAt(folder, name, entry, looked, flags, file);
}

SkipReason ReopenLookedAt(int folder, const std::string& name, const File& entry,
                          const struct stat& looked, int flags, File& file) {
  // Reopened through the handle, the file is the one looked at, whatever
  // stands at the name now.
  if (ProcReopensFiles()) {
    file = File(::open(ProcPathOf(Descriptor(entry)).c_str(), flags | O_NOCTTY | O_CLOEXEC));
    return file.IsOpen() ? SkipReason::kNone : LookFailure(errno);
  }
  // No /proc mounted: by the name, without waiting; a FIFO swapped in
  // meanwhile is then opened but never read, as the identity check below
  // tells it apart.
  file = File(::openat(folder, name.c_str(),
                       flags | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
  if (!file.IsOpen()) return LookFailure(errno);
  struct stat opened;
  if (::fstat(Descriptor(file), &opened) != 0) return LookFailure(errno);
  if (!S_ISREG(opened.st_mode) || !SameFile(opened, looked)) {
    file.Close();
    return SkipReason::kChangedMeanwhile;
  }
  return SkipReason::kNone;
}

}  // namespace pagewash::file_io
