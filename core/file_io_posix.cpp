#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/convert.h"
#include "core/file_io.h"
#include "core/file_io_common.h"

namespace pagewash::file_io {
namespace {

// Linux moves at most about 2 GiB per read or write; larger requests come
// back short and are simply continued.
constexpr std::size_t kLargestRequest = std::size_t{1} << 30;

// Bytes that WriteAll may still write before failing; negative: no limit.
int Descriptor(const File& file) { return static_cast<int>(file.native()); }

struct FreeString {
  void operator()(char* text) const { std::free(text); }
};

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The rename is only durable once the folder's entry is on disk too. Best
// effort: the new content is in place whether or not this succeeds.
void SyncFolder(const std::string& folder) {
  File handle(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (handle.IsOpen()) ::fsync(Descriptor(handle));
}

}  // namespace

bool File::IsOpen() const { return native_ >= 0; }

bool File::Close() {
  if (!IsOpen()) return true;
  // Never retried: after EINTR the descriptor is gone already on Linux.
  return ::close(static_cast<int>(Release())) == 0;
}

File OpenForReading(const std::string& path) {
  // O_NONBLOCK: opening a FIFO without a writer would wait for one.
  return File(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
}

std::int64_t SizeByPath(const std::string& path) {
  struct stat entry;
  if (::stat(path.c_str(), &entry) != 0 || !S_ISREG(entry.st_mode)) return -1;
  return entry.st_size;
}

EntryKind KindOf(const std::string& path) {
  struct stat entry;
  if (::stat(path.c_str(), &entry) != 0) return EntryKind::kNothing;
  if (S_ISREG(entry.st_mode)) return EntryKind::kRegularFile;
  if (S_ISDIR(entry.st_mode)) return EntryKind::kFolder;
  return EntryKind::kOther;
}

bool IsRegularFileOfSize(const File& file, std::int64_t size) {
  struct stat entry;
  return ::fstat(Descriptor(file), &entry) == 0 && S_ISREG(entry.st_mode) &&
         entry.st_size == size;
}

bool ReadWhole(const File& file, char* into, std::int64_t count) {
  std::int64_t done = 0;
  while (done < count) {
    const std::size_t request = static_cast<std::size_t>(
        std::min<std::int64_t>(count - done, kLargestRequest));
    const ssize_t got = ::pread(Descriptor(file), into + done, request, done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;  // an error, or the file ends early
    done += got;
  }
  // Nothing keeps a writer out on POSIX: a file that grew since its size was
  // asked has more content than the buffer, and rewriting it would cut that.
  char extra;
  ssize_t got;
  do {
    got = ::pread(Descriptor(file), &extra, 1, count);
  } while (got < 0 && errno == EINTR);
  return got == 0;
}

std::string ReplaceableTarget(const std::string& target) {
  struct stat entry;
  if (::lstat(target.c_str(), &entry) != 0) {
    // Nothing there yet. Any other error (a folder we may not search, a path
    // through a file) is a place we cannot write to.
    return errno == ENOENT ? target : std::string();
  }
  // A symbolic link is written through and stays a link: the new file goes
  // beside the file it points to and replaces that. A link that points
  // nowhere is left as it is.
  const std::unique_ptr<char, FreeString> resolved(
      ::realpath(target.c_str(), nullptr));
  if (!resolved) return std::string();
  if (::stat(resolved.get(), &entry) != 0 || !S_ISREG(entry.st_mode)) {
    return std::string();
  }
  // Read-only by its mode bits stays read-only for root as well, whom every
  // permission check lets write.
  if ((entry.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return std::string();
  // The same check that rewriting the file in place would make: permission
  // for this user, a read-only mount, an immutable file, a running program.
  // O_NONBLOCK keeps a lease held by another program from making us wait.
  const File probe(::open(resolved.get(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!probe.IsOpen()) return std::string();
  return resolved.get();
}

NewFile CreateFileBeside(const std::string& target) {
  struct stat existing;
  const bool replaces = ::stat(target.c_str(), &existing) == 0;
  for (int attempt = 0; attempt < 64; ++attempt) {
    NewFile made{File(), TempPathBeside(target, static_cast<std::uint64_t>(::getpid()))};
    // Private until it carries the target's permissions; a file that
    // replaces nothing gets the usual ones (0666 less the umask).
    made.file = File(::open(made.path.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC,
                            replaces ? 0600 : 0666));
    if (!made.file.IsOpen()) {
      if (errno == EEXIST) continue;
      return NewFile();
    }
    if (replaces) {
      // Owner first, as changing it clears set-user-ID bits. Only root may
      // give a file away; for anyone else the result belongs to them, and
      // then it must not become set-user-ID or set-group-ID for them.
      mode_t mode = existing.st_mode & 07777;
      if (::fchown(Descriptor(made.file), existing.st_uid, existing.st_gid) != 0) {
        mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
      }
      if (::fchmod(Descriptor(made.file), mode) != 0) {
        made.file.Close();
        ::unlink(made.path.c_str());
        return NewFile();
      }
    }
    return made;
  }
  return NewFile();
}

bool WriteAll(const File& file, const char* bytes, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    const std::size_t request = WritableNow(std::min(count - done, kLargestRequest));
    if (request == 0) {
      errno = ENOSPC;  // an injected full disk
      return false;
    }
    const ssize_t put = ::write(Descriptor(file), bytes + done, request);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;  // a full disk, an I/O error
    CountWritten(static_cast<std::size_t>(put));
    done += static_cast<std::size_t>(put);
  }
  return true;
}

bool FlushAndClose(File& file) {
  const bool synced = ::fsync(Descriptor(file)) == 0;
  const bool closed = file.Close();
  return synced && closed;
}

bool MoveOver(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return false;
  SyncFolder(FolderOf(to));
  return true;
}

bool RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool SameFile(const std::string& a, const std::string& b) {
  struct stat first, second;
  return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

}  // namespace pagewash::file_io
