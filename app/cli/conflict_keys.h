#pragma once

// What tells two conversions apart: two that touch a common file must run
// one after the other, in input order.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace pagewash::cli {

// Identities of folders already asked for, by the folder's path as given.
struct FolderIdentities {
  std::unordered_map<std::string, std::string> by_path;
};

struct ConversionKeys {
  // Strings such that two conversions whose lists share one may touch the
  // same file: the identity of each existing file (through links, so hard
  // links and links to one file meet) and a name in its folder for each
  // path, existing or not (so that an output meets a later input of the
  // same name before it exists).
  std::vector<std::string> keys;
  std::int64_t input_size = 0;  // 0 when unknown
};

ConversionKeys KeysFor(const std::string& input, const std::string& output,
                       FolderIdentities& folders);

}  // namespace pagewash::cli
