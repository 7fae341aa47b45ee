#pragma once

#include <string>

namespace pagewash {

// Where the result of converting `path` goes: the path itself when
// `overwrite` is set, otherwise "~" + file name in the same folder.
std::string OutputPathFor(const std::string& path, bool overwrite);

}  // namespace pagewash
