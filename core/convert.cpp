#include "core/convert.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/file_io.h"
#include "core/strip.h"

namespace pagewash {
namespace {

#ifdef _WIN32
constexpr char kSeparators[] = "\\/";
#else
// A backslash is an ordinary character of a file name here.
constexpr char kSeparators[] = "/";
#endif

// The content buffer counts its bytes in a signed 32-bit length.
constexpr std::int64_t kLargestInput = INT32_MAX;

struct FreeBlock {
  void operator()(char* block) const { std::free(block); }
};
using Block = std::unique_ptr<char, FreeBlock>;

// Closes and removes the new file on every way out of the conversion until
// it has been put in place, so that a failed conversion leaves nothing
// behind (Windows deletes no file that is still open).
class RemoveUnlessPlaced {
 public:
  explicit RemoveUnlessPlaced(file_io::NewFile& file) : file_(file) {}
  RemoveUnlessPlaced(const RemoveUnlessPlaced&) = delete;
  RemoveUnlessPlaced& operator=(const RemoveUnlessPlaced&) = delete;
  ~RemoveUnlessPlaced() {
    if (placed_) return;
    file_.file.Close();
    file_io::RemoveFile(file_.path);
  }
  void Placed() { placed_ = true; }

 private:
  file_io::NewFile& file_;
  bool placed_ = false;
};

// Reads the whole input into a zero-filled block of exactly its size. Leaves
// `buffer` empty and returns false when the input is not a regular file that
// could be read whole: such a file is skipped, for whatever the block would
// hold then is not the file's content.
bool ReadInput(const std::string& path, Block& block, ContentBuffer& buffer) {
  // Others may read the input from before the size query until after the
  // read, but not change it (on Windows; POSIX has no such lock, see below).
  file_io::File input = file_io::OpenForReading(path);
  if (!input.IsOpen()) return false;  // missing, a folder, access denied

  const std::int64_t size = file_io::SizeByPath(path);
  if (size < 0 || size > kLargestInput) return false;
  // A FIFO or a device would block or never end; a path that was replaced
  // since the open names other bytes than the ones that would be read.
  if (!file_io::IsRegularFileOfSize(input, size)) return false;

  if (size > 0) {
    block.reset(static_cast<char*>(std::calloc(static_cast<std::size_t>(size), 1)));
    if (!block) return false;
  }
  // Also false when the file grew or shrank under a writer that POSIX did
  // not keep out.
  if (!file_io::ReadWhole(input, block.get(), size)) return false;

  buffer.bytes = block.get();
  buffer.length = static_cast<std::int32_t>(size);
  return true;
}

// Puts the first buffer.length bytes in place of the file at `output_path`
// in one step: a new file beside it is written, flushed and then moved over
// it, so that a full disk, a failed write or the end of the process leaves
// the output either as it was or holding the whole result.
void WriteOutput(const std::string& input_path, const std::string& output_path,
                 bool overwrite, const ContentBuffer& buffer) {
  const std::string target = file_io::ReplaceableTarget(output_path);
  // Read-only, a folder, held open for writing by another program.
  if (target.empty()) return;
  // A "~" file that links back to the input would write the input.
  if (!overwrite && file_io::SameFile(input_path, target)) return;

  file_io::NewFile replacement = file_io::CreateFileBeside(target);
  if (replacement.path.empty()) return;  // a folder we may not write in
  RemoveUnlessPlaced remove(replacement);
  if (!file_io::WriteAll(replacement.file, buffer.bytes,
                         static_cast<std::size_t>(buffer.length))) {
    return;
  }
  if (!file_io::FlushAndClose(replacement.file)) return;
  if (!file_io::MoveOver(replacement.path, target)) return;
  remove.Placed();
}

void ConvertOrSkip(const std::string& path, bool overwrite) {
  const std::string output_path = OutputPathFor(path, overwrite);

  Block block;
  ContentBuffer buffer{nullptr, 0};
  // The input is closed before the output is touched, for with the overwrite
  // flag set they are the same file.
  if (!ReadInput(path, block, buffer)) return;

  if (buffer.length > 0) StripScriptBlocks(buffer);

  WriteOutput(path, output_path, overwrite, buffer);
}

}  // namespace

std::string OutputPathFor(const std::string& path, bool overwrite) {
  if (overwrite) return path;
  const std::size_t separator = path.find_last_of(kSeparators);
  const std::size_t name_start =
      separator == std::string::npos ? 0 : separator + 1;
  std::string output;
  output.reserve(path.size() + 1);
  output.append(path, 0, name_start).append(1, '~').append(path, name_start,
                                                           std::string::npos);
  return output;
}

void ConvertFile(const std::string& path, bool overwrite) {
  // A conversion never reports: a path string that cannot be allocated only
  // means that this file is skipped, and the batch goes on.
  try {
    ConvertOrSkip(path, overwrite);
  } catch (...) {
  }
}

}  // namespace pagewash
