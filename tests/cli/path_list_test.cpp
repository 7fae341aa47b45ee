#include "app/cli/args/path_list.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace pagewash::cli {
namespace {

std::vector<std::string> Read(const std::string& content, char separator) {
  std::FILE* file = std::tmpfile();
  EXPECT_NE(file, nullptr);
  if (file == nullptr) return {};
  std::fwrite(content.data(), 1, content.size(), file);
  std::rewind(file);
  PathListReader reader;
  reader.file = file;
  reader.separator = separator;
  std::vector<std::string> paths;
  std::string path;
  while (NextPath(reader, path)) paths.push_back(path);
  EXPECT_FALSE(reader.failed);
  std::fclose(file);
  return paths;
}

TEST(PathList, OneALineOrNulSeparated) {
  using Paths = std::vector<std::string>;
  EXPECT_EQ(Read("a\nb c\n\n\nd", '\n'), (Paths{"a", "b c", "d"}));
  EXPECT_EQ(Read(std::string("a\nb\0c\0\0", 7), '\0'), (Paths{"a\nb", "c"}));
  EXPECT_EQ(Read("", '\n'), Paths{});
  EXPECT_EQ(Read("\n\n", '\n'), Paths{});
#ifdef _WIN32
  // A list saved on Windows: no name ends with a CR there.
  EXPECT_EQ(Read("a\r\nb\r\n", '\n'), (Paths{"a", "b"}));
#else
  // Here a name may end with a CR, and keeps it.
  EXPECT_EQ(Read("a\r\nb\r", '\n'), (Paths{"a\r", "b\r"}));
#endif
}

}  // namespace
}  // namespace pagewash::cli
