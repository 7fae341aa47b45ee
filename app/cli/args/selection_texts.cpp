/*
 * Gathers the texts that choose blocks, from the options themselves and from files. SelectionFor
 * starts from a copy of the options' selection and has ReadSelectionTexts append each file's lines
 * to the matching list. The first file that fails ends the work and may leave the selection partly
 * filled, so it is only complete when true is returned.
 */
#include "app/cli/args/selection_texts.h"

#include <cerrno>
#include <cstdio>
#include <memory>

#include "app/cli/base/error_text.h"

namespace pagewash::cli {
namespace {

struct CloseFile {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

bool ReadSelectionTexts(const std::string& path, std::vector<std::string>& texts,
                        std::string& problem) {
  const std::unique_ptr<std::FILE, CloseFile> file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    problem = path + ": cannot be read: " + CLibraryErrorText(errno);
    return false;
  }
  std::string content;
  char buffer[16384];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) content.append(buffer, got);
  // A read count of 0 means end of file or an error; only ferror tells them apart.
  if (std::ferror(file.get())) {
    problem = path + ": cannot be read: " + CLibraryErrorText(errno);
    return false;
  }
  if (content.empty()) {
    problem = path + ": holds no TEXT";
    return false;
  }
  std::size_t line = 1;
  // "ab\ncd" gives "ab" (0 to 2) and "cd" (3 to 5). With "ab\n", start becomes 3, the size, so a
  // final line feed adds no empty line.
  for (std::size_t start = 0; start < content.size(); ++line) {
    std::size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    if (end == start) {
      problem = path + ": line " + std::to_string(line) +
                " is empty, and an empty TEXT is in every block";
      return false;
    }
    texts.push_back(content.substr(start, end - start));
    start = end + 1;
  }
  return true;
}

bool SelectionFor(const CliOptions& options, BlockSelection& selection, std::string& problem) {
  selection = options.selection;
  for (const std::string& path : options.only_containing_from) {
    if (!ReadSelectionTexts(path, selection.only_containing, problem)) return false;
  }
  for (const std::string& path : options.keep_containing_from) {
    if (!ReadSelectionTexts(path, selection.keep_containing, problem)) return false;
  }
  return true;
}

}  // namespace pagewash::cli
