#pragma once

// Scratch folders and whole-file helpers shared by the conversion tests.

#include <filesystem>
#include <set>
#include <string>

namespace pagewash::testing {

// A new, empty folder under the system's temporary folder, removed with all
// its content when the object goes.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The 8-bit path of `name` inside the folder, as the converter takes it.
  std::string File(const std::string& name) const;

 private:
  std::filesystem::path path_;
};

// The helper program convert_child, built beside the test programs.
std::filesystem::path ChildProgram();

std::string ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::string& bytes);
// The names in `folder`, not recursing.
std::set<std::string> NamesIn(const std::filesystem::path& folder);

}  // namespace pagewash::testing
