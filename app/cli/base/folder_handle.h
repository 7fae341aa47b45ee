#pragma once

// An open folder, shared by the walk that opened it and the runner that
// keys and converts the files it found there, for as long as either needs
// it.

#include <memory>

#include "core/files/file_records.h"

namespace pagewash::cli {

using FolderHandle = std::shared_ptr<const file_io::File>;

}  // namespace pagewash::cli
