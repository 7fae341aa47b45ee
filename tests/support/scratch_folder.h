#pragma once

// A folder of a test's own: new, empty, private to its owner and unique to
// this object, so tests run side by side (native and sanitizer builds under
// one ctest) never share files. It goes with all its content when the
// object goes; removing it never throws, whatever the test left in it.

#include <filesystem>
#include <string>

namespace pagewash::test_support {

class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The 8-bit path of `name` inside the folder.
  std::string File(const std::string& name) const;
  // Writes `bytes` to `name` inside the folder and returns its path.
  std::string Write(const std::string& name, const std::string& bytes) const;
  // The bytes of `name` inside the folder; empty when it cannot be read.
  std::string Read(const std::string& name) const;
  bool Exists(const std::string& name) const;

 private:
  std::filesystem::path path_;
};

}  // namespace pagewash::test_support
