#include "core/convert.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/content_block.h"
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

using Block = ContentBlock;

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

// Why the input at `path` cannot be opened or read, from its entry.
SkipReason InputFailure(const std::string& path) {
  const std::int64_t size = file_io::SizeByPath(path);
  if (size > kLargestInput) return SkipReason::kTooLarge;
  if (size >= 0) return SkipReason::kAccessDenied;
  switch (file_io::KindOf(path)) {
    case file_io::EntryKind::kNothing: return SkipReason::kMissing;
    case file_io::EntryKind::kFolder: return SkipReason::kFolder;
    case file_io::EntryKind::kOther: return SkipReason::kNotRegularFile;
    case file_io::EntryKind::kRegularFile: break;
  }
  return SkipReason::kAccessDenied;
}

// Reads the whole input into a zero-filled block of exactly its size. Leaves
// `buffer` empty and returns why not when the input is not a regular file
// that could be read whole: such a file is skipped, for whatever the block
// would hold then is not the file's content.
SkipReason ReadInput(const std::string& path, Block& block, ContentBuffer& buffer) {
  // Others may read the input from before the size query until after the
  // read, but not change it (on Windows; POSIX has no such lock, see below).
  file_io::File input = file_io::OpenForReading(path);
  if (!input.IsOpen()) return InputFailure(path);

  const std::int64_t size = file_io::SizeByPath(path);
  if (size < 0) return InputFailure(path);
  if (size > kLargestInput) return SkipReason::kTooLarge;
  // A FIFO or a device would block or never end; a path that was replaced
  // since the open names other bytes than the ones that would be read.
  if (!file_io::IsRegularFileOfSize(input, size)) return SkipReason::kNotReadWhole;

  if (size > 0) {
    if (!block.Allocate(static_cast<std::size_t>(size))) return SkipReason::kOutOfMemory;
  }
  // Also false when the file grew or shrank under a writer that POSIX did
  // not keep out.
  if (!file_io::ReadWhole(input, block.get(), size)) return SkipReason::kNotReadWhole;

  buffer.bytes = block.get();
  buffer.length = static_cast<std::int32_t>(size);
  return SkipReason::kNone;
}

// Puts the first buffer.length bytes in place of the file at `output_path`
// in one step: a new file beside it is written, flushed and then moved over
// it, so that a full disk, a failed write or the end of the process leaves
// the output either as it was or holding the whole result.
SkipReason WriteOutput(const std::string& input_path, const std::string& output_path,
                       bool overwrite, const ContentBuffer& buffer) {
  const std::string target = file_io::ReplaceableTarget(output_path);
  // Read-only, a folder, held open for writing by another program.
  if (target.empty()) return SkipReason::kReadOnly;
  // A "~" file that links back to the input would write the input.
  if (!overwrite && file_io::SameFile(input_path, target)) return SkipReason::kUnsafeLink;

  file_io::NewFile replacement = file_io::CreateFileBeside(target);
  if (replacement.path.empty()) return SkipReason::kCannotCreate;
  RemoveUnlessPlaced remove(replacement);
  if (!file_io::WriteAll(replacement.file, buffer.bytes,
                         static_cast<std::size_t>(buffer.length))) {
    return SkipReason::kDiskFull;
  }
  if (!file_io::FlushAndClose(replacement.file)) return SkipReason::kDiskFull;
  if (!file_io::MoveOver(replacement.path, target)) return SkipReason::kWriteFailed;
  remove.Placed();
  return SkipReason::kNone;
}

ConversionOutcome ConvertOrSkip(const std::string& path, ConversionOptions options) {
  const std::string output_path = OutputPathFor(path, options.overwrite);

  ConversionOutcome outcome;
  Block block;
  ContentBuffer buffer{nullptr, 0};
  // The input is closed before the output is touched, for with the overwrite
  // flag set they are the same file.
  outcome.skipped = ReadInput(path, block, buffer);
  if (outcome.skipped != SkipReason::kNone) return outcome;

  const std::int32_t old_length = buffer.length;
  if (buffer.length > 0) StripScriptBlocks(buffer, &outcome.blocks_removed);
  outcome.bytes_removed = old_length - buffer.length;

  if (options.dry_run) return outcome;
  outcome.skipped = WriteOutput(path, output_path, options.overwrite, buffer);
  return outcome;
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
  ConvertFileWithOutcome(path, ConversionOptions{overwrite, false});
}

ConversionOutcome ConvertFileWithOutcome(const std::string& path,
                                         ConversionOptions options) {
  // A path string that cannot be allocated only means that this file is
  // skipped, and the batch goes on.
  try {
    return ConvertOrSkip(path, options);
  } catch (...) {
    ConversionOutcome outcome;
    outcome.skipped = SkipReason::kOutOfMemory;
    return outcome;
  }
}

const char* SkipReasonText(SkipReason reason) {
  switch (reason) {
    case SkipReason::kNone: return "converted";
    case SkipReason::kMissing: return "no such file";
    case SkipReason::kFolder: return "a folder";
    case SkipReason::kNotRegularFile: return "not a regular file";
    case SkipReason::kAccessDenied: return "permission denied";
    case SkipReason::kReadOnly: return "read-only";
    case SkipReason::kHeldOpen: return "held open by another program";
    case SkipReason::kUnsafeLink: return "a link that is not followed";
    case SkipReason::kTooLarge: return "too large";
    case SkipReason::kNotReadWhole: return "could not be read whole";
    case SkipReason::kOutOfMemory: return "out of memory";
    case SkipReason::kCannotCreate: return "cannot create a file beside it";
    case SkipReason::kDiskFull: return "disk full";
    case SkipReason::kWriteFailed: return "could not be written";
  }
  return "skipped";
}

}  // namespace pagewash
