/*
 * Derives the output's name from the path's text alone, without touching the disk.
 */
#include "core/output_path.h"

#include "core/text/path.h"

namespace pagewash {

std::string OutputPathFor(const std::string& path, bool overwrite) {
  if (overwrite) return path;
  const std::size_t name_start = path::NameStart(path);
  std::string output;
  output.reserve(path.size() + 1);
  // With "a/b.txt", name_start is 2, so "a/", "~" and "b.txt" give "a/~b.txt".
  output.append(path, 0, name_start).append(1, '~').append(path, name_start,
                                                           std::string::npos);
  return output;
}

}  // namespace pagewash
