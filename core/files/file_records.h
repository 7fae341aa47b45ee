#pragma once

// The plain records the file layer hands around: an open file, what was
// noted of one, and where an entry is. Below the layer's operations, so
// that the helpers each realisation builds on can take them too.

#include <cstdint>
#include <memory>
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

// What the realisation noted of the input when it opened it, for deciding
// about the output later: which file it is, its permissions (POSIX mode
// bits, owner, group and access ACL; Windows attributes), and its size and
// times, to tell whether another program wrote it since.
struct FileFacts {
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  std::uint32_t permissions = 0;
  std::uint32_t owner = 0;
  std::uint32_t group = 0;
  std::int64_t size = 0;
  std::int64_t modified_ns = 0;  // POSIX: modification and change times,
  std::int64_t changed_ns = 0;   // ns since the epoch; Windows: last write, 100 ns ticks
  std::uint64_t links = 1;       // names the file has (hard links)
  // POSIX: the extended access ACL in libacl's external form; empty when
  // the file has none beyond its mode bits. Windows: the input's security
  // descriptor (its DACL), self-relative; empty where the file system has
  // none.
  std::string access_acl;
};

// Where an entry is. On POSIX every operation goes through the open
// `folder` and the `name` in it, so that no folder of the path is resolved
// again; `path` names the entry whole, for reports and, on Windows, where
// `folder` stays empty, for opening it.
struct EntryAt {
  std::shared_ptr<const File> folder;
  std::string name;
  std::string path;
};

// Where a rewritten file's original is kept. Beside it (`under` null) as
// its own name + `suffix`; or under the open folder `under`, at `relative`
// (a path below it, "/" separated; its folders are made where missing),
// + `suffix`. Not `wanted`: no backup.
struct BackupPlace {
  bool wanted = false;
  std::string suffix;
  std::shared_ptr<const File> under;
  std::string relative;
};

}  // namespace pagewash::file_io
