#pragma once

// A folder of a test's own: new, empty, private to its owner and unique to
// this object, so tests run side by side (native and sanitizer builds under
// one ctest) never share files. It goes with all its content when the
// object goes; removing it never throws, whatever the test left in it.
//
// On POSIX a test that runs conversions as other users (as root, through
// setpriv) gives the folder, and folders inside it, the owner, group and
// mode its scenario needs: a folder those users may enter, a sticky shared
// folder like /tmp, another user's home.

#include <filesystem>
#include <string>

#ifndef _WIN32
#include <sys/types.h>
#endif

namespace pagewash::test_support {

#ifndef _WIN32
struct FolderAccess {
  uid_t owner;
  gid_t group;
  mode_t mode;  // set-id and sticky bits included
};
#endif

class ScratchFolder {
 public:
  ScratchFolder();
#ifndef _WIN32
  // A new folder with `access` in place of the private mode. Throws, with
  // nothing left behind, when the owner or mode cannot be given.
  explicit ScratchFolder(const FolderAccess& access);
#endif
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The 8-bit path of `name` inside the folder.
  std::string File(const std::string& name) const;
  // Writes `bytes` to `name` inside the folder and returns its path; throws
  // when the file cannot be written.
  std::string Write(const std::string& name, const std::string& bytes) const;
  // The bytes of `name` inside the folder; empty when it cannot be read.
  std::string Read(const std::string& name) const;
  bool Exists(const std::string& name) const;
#ifndef _WIN32
  // Makes the new folder `name` inside, with `access`, and returns its
  // path. Throws when it exists already or cannot be made or given that
  // owner or mode.
  std::string Folder(const std::string& name, const FolderAccess& access) const;
#endif

 private:
  std::filesystem::path path_;
};

}  // namespace pagewash::test_support
