#pragma once

// Files and folders for the Windows tests, made and read through the wide
// functions on "\\?\" paths, so that no name is changed on its way.

#include <optional>
#include <set>
#include <string>

namespace pagewash::testing {

// UTF-8 (or its form with unpaired surrogates) as UTF-16, and back.
std::wstring Wide(const std::string& utf8);
std::string Narrow(const std::wstring& wide);

bool RunsUnderWine();

// A folder under the system's temporary folder, with everything in it
// removed at the end. Paths are plain full paths (no prefix), as a drop
// gives them; the helpers add the prefix themselves.
class WideFolder {
 public:
  WideFolder();
  ~WideFolder();
  WideFolder(const WideFolder&) = delete;
  WideFolder& operator=(const WideFolder&) = delete;

  const std::wstring& path() const { return path_; }

 private:
  std::wstring path_;
};

void Put(const std::wstring& path, const std::string& bytes);

// The file's bytes, or nothing when it cannot be read.
std::optional<std::string> Get(const std::wstring& path);

std::set<std::wstring> NamesIn(const std::wstring& folder);

}  // namespace pagewash::testing
