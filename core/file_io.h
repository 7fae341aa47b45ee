#pragma once

// The few file operations that ConvertFile needs, one realisation per
// platform (file_io_posix.cpp, file_io_win32.cpp). Nothing here reports why an
// operation failed: the caller only needs to know whether to go on.

#include <cstddef>
#include <cstdint>
#include <string>

namespace pagewash::file_io {

// An open file, closed when it goes out of scope. The native value is a file
// descriptor on POSIX and a HANDLE on Windows, where both NULL and
// INVALID_HANDLE_VALUE count as no file.
class File {
 public:
  File() = default;
  explicit File(std::intptr_t native) : native_(native) {}
  File(File&& other) noexcept : native_(other.Release()) {}
  File& operator=(File&& other) noexcept {
    if (this != &other) {
      Close();
      native_ = other.Release();
    }
    return *this;
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() { Close(); }

  bool IsOpen() const;
  std::intptr_t native() const { return native_; }
  std::intptr_t Release() {
    std::intptr_t native = native_;
    native_ = kNoFile;
    return native;
  }
  // Returns false when the system reports that data may not have reached the
  // file (a deferred write error); an empty File closes successfully.
  bool Close();

 private:
  static constexpr std::intptr_t kNoFile = -1;
  std::intptr_t native_ = kNoFile;
};

// Opens an existing file for reading, others allowed to read it but neither
// to write nor to delete it (on POSIX there are no sharing modes). Never
// creates a file and never waits: opening a FIFO or a device returns at once.
File OpenForReading(const std::string& path);

// The size recorded in the file system's entry for `path`, or -1 when the path
// names nothing, a folder, or anything that is not a regular file.
std::int64_t SizeByPath(const std::string& path);

enum class EntryKind { kNothing, kRegularFile, kFolder, kOther };

// What the file system's entry for `path` is, following links.
EntryKind KindOf(const std::string& path);

// True when `file` is a regular file on disk whose size is `size`: the path
// that was opened and the path whose size was asked name the same content.
bool IsRegularFileOfSize(const File& file, std::int64_t size);

// Reads `count` bytes from the start of `file` into `into` and checks that the
// file ends there. False when it holds fewer bytes, or more.
bool ReadWhole(const File& file, char* into, std::int64_t count);

// The file that writing `target` would change: `target` itself, or on POSIX
// the file that a symbolic link at `target` points to. Empty when a file is
// there that must be left as it is: a folder or other non-regular file, a
// read-only file, one that another program holds open for writing, or on
// Windows a symbolic link or junction. A target that does not exist yet is
// returned unchanged.
std::string ReplaceableTarget(const std::string& target);

// A new file beside `target` (same folder), with a name that no other file
// has, created exclusively and open for writing, others allowed to read. On
// POSIX it already carries the permission bits (and, where allowed, the owner)
// of an existing target, on Windows its attributes and creation time. `path`
// is empty when nothing could be created.
// The name CreateFileBeside tries: "~" + the target's name + a suffix.
std::string TempPathBeside(const std::string& target, std::uint64_t process_id);

struct NewFile {
  File file;
  std::string path;
};
NewFile CreateFileBeside(const std::string& target);

// Writes all `count` bytes, however many requests that takes.
bool WriteAll(const File& file, const char* bytes, std::size_t count);

// Pushes what was written down to the storage device and closes the file.
bool FlushAndClose(File& file);

// Puts the closed file at `from` in place of `to` in one step: a reader of
// `to` sees either its old content or the new one, also if this process dies
// in between. On Windows, a `to` that another program holds open is
// replaced in two steps, with a moment in between in which no file has that
// name. False when `to` still holds what it held before.
bool MoveOver(const std::string& from, const std::string& to);

bool RemoveFile(const std::string& path);

// True when both paths name one and the same existing file.
bool SameFile(const std::string& a, const std::string& b);

// Makes WriteAll fail once `after_bytes` bytes have been written in total
// since the call, as a full disk would; a negative count turns that off
// (the default).
void SetWriteFailureForTesting(std::int64_t after_bytes);

}  // namespace pagewash::file_io
