#pragma once

// What tells two conversions apart: two that touch a common file must run
// one after the other, in input order.

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/cli/base/folder_handle.h"
#include "app/cli/runner/conflict_key.h"

namespace pagewash::cli {

// Identities of folders already asked for: by the folder's path as given,
// a cache of bounded size, and the open folder of the last walked file.
struct FolderIdentities {
  static constexpr std::size_t kMostRemembered = 4096;
  std::unordered_map<std::string, ConflictKey> by_path;
  FolderHandle last_open;
  ConflictKey last_open_identity;
};

struct ConversionKeys {
  // Keys such that two conversions whose lists share one may touch the
  // same file: the identity of the input (through links, so hard links and
  // links to one file meet) and a name in its folder for the input and the
  // output, existing or not (so that an output meets a later input of the
  // same name before it exists). A "~" output is replaced, never written
  // through, so what it links to needs no key.
  std::vector<ConflictKey> keys;
  std::int64_t input_size = 0;  // 0 when unknown
};

ConversionKeys KeysFor(const std::string& input, const std::string& output,
                       FolderIdentities& folders);

// The keys of a walked file, the name at `name_start` in `path` inside the
// open `folder`, asked relative to that folder; the same keys as KeysFor
// gives for the file by its path.
ConversionKeys KeysInFolder(const FolderHandle& folder, const std::string& path,
                            std::size_t name_start, bool overwrite, FolderIdentities& folders);

}  // namespace pagewash::cli
