#pragma once

// Whole-file helpers shared by the conversion tests, and their scratch folder.

#include <filesystem>
#include <set>
#include <string>

#include "tests/support/scratch_folder.h"

namespace pagewash::testing {

// The folder every test of the project uses.
using test_support::ScratchFolder;

// The helper program convert_child, built beside the test programs.
std::filesystem::path ChildProgram();

std::string ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::string& bytes);
// The names in `folder`, not recursing.
std::set<std::string> NamesIn(const std::filesystem::path& folder);

}  // namespace pagewash::testing
