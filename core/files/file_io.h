#pragma once

// The file operations a conversion needs, one realisation per platform
// (linux/, win32/), so that the conversion states no platform rule: each
// operation that fails says why, as the reason the file is skipped. Paths
// are bytes on POSIX and UTF-8 on Windows.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/files/file_records.h"
#include "core/outcome.h"

namespace pagewash::file_io {

// Opens the folder that holds `path` and fills in `entry`, so that the
// file is then opened relative to a folder that cannot move (POSIX; the
// links on the way are judged by linux/paths.h). Windows opens nothing.
SkipReason OpenFolderOf(const std::string& path, EntryAt& entry);

// The input of one conversion, open for reading.
struct Input {
  File file;
  std::int64_t size = 0;
  FileFacts facts;
  // POSIX: the folder that holds the file opened and its name there, links
  // followed; empty on Windows.
  EntryAt found;
  // Linux: a read lease on `file` is held from the open on, so that a
  // writer that comes while it is read is seen. False where none could be
  // had, and on Windows, whose sharing modes keep writers out.
  bool leased = false;
};

// Opens the regular file at `entry` for reading, the one that was looked
// at and nothing swapped in for it, so that what is read is the file named
// and whole; kNone with `input` filled in, or why the file is skipped.
SkipReason OpenInput(const EntryAt& entry, Input& input);
// The same for a path: OpenFolderOf, then the above.
SkipReason OpenInput(const std::string& path, Input& input);

// Reads `count` bytes from the start of the input into `into`: true only
// when the file held exactly those and, as far as the platform can tell, no
// writer came meanwhile, so that no torn or cut content is written back.
bool ReadWhole(const Input& input, char* into, std::int64_t count);

// The new content of one output on its way into place, a new file beside
// it, so that the output is never written itself. Dropped before it is
// placed it leaves nothing behind; a killed process may leave the new file
// under its short name where the platform cannot keep it unnamed.
struct ReplacementState;
// Ends a state the way its realisation defines it: the state's destructor
// removes whatever new file it still holds.
struct EndReplacementState {
  void operator()(ReplacementState* state) const;
};
class Replacement {
 public:
  ReplacementState* state() const { return state_.get(); }
  // Takes `state` over (nullptr for none) and ends the one held before.
  void Reset(ReplacementState* state) { state_.reset(state); }

 private:
  std::unique_ptr<ReplacementState, EndReplacementState> state_;
};

// Judges whether the output may be replaced (the platform's rules, in its
// realisation) and if so makes the new file for its content in the
// output's folder. With `overwrite` the output is the input that OpenInput
// opened; `open_input`, when given, is that input, which is taken over or
// closed here (it is empty afterwards).
SkipReason BeginReplacement(const EntryAt& output, bool overwrite,
                            const FileFacts& input, Replacement& replacement,
                            Input* open_input = nullptr);

// For a dry run: the reason BeginReplacement would skip the file for, or
// kNone, from the same looks; creates nothing.
SkipReason CheckReplacement(const EntryAt& output, bool overwrite, const FileFacts& input);

// With `overwrite`: has the placing keep the original at `place` (see
// BackupPlace), made durable before the new content takes the name, so
// that a process killed at any moment leaves the old content under one of
// the two names. Linux only; Windows refuses (kBackupFailed).
SkipReason KeepBackup(Replacement& replacement, const BackupPlace& place);

// For a dry run: the reason KeepBackup and the placing would skip the file
// for, or kNone; creates nothing.
SkipReason CheckBackup(const EntryAt& output, const FileFacts& input, const BackupPlace& place);

// Opens the folder `path` under which backups go (BackupPlace::under),
// making it where it is missing and `make` is set; without `make` a
// missing folder is kNone with `folder` empty.
SkipReason OpenBackupFolder(const std::string& path, bool make,
                            std::shared_ptr<const File>& folder);

// Writes all `count` bytes, however many requests that takes.
SkipReason WriteReplacement(Replacement& replacement, const char* bytes,
                            std::size_t count);

// Pushes the new content down to the storage device; the placing makes
// the name durable, so that a batch can flush many files before placing.
SkipReason FlushReplacement(Replacement& replacement);

// Flushes every replacement of `batch` as FlushReplacement would, but all at
// once where the platform can; `results[i]` says how it went for batch[i].
void FlushReplacements(Replacement* const* batch, std::size_t count,
                       SkipReason* results);

// Puts each replacement of `batch` that is not empty and whose result is
// still kNone in place of its output in one step, in order, and sets its
// result; then makes the new names durable with one flush per folder. One
// more look at each output comes first, so that a reader sees the old
// content or the new one, never a mix, and a file another program changed
// meanwhile is left alone. Every Replacement is empty afterwards; on a
// failure its output holds what it held before.
void PlaceReplacements(Replacement* const* batch, std::size_t count,
                       SkipReason* results);

// True when placing `replacement` would put it in place of the file that
// `file` describes (as OpenInput noted it).
bool WouldReplace(const Replacement& replacement, const FileFacts& file);

}  // namespace pagewash::file_io

namespace pagewash {
struct KeptRange;
}  // namespace pagewash

namespace pagewash::file_io {

// Writes the bytes of each of `ranges` of `base` (offsets from `base`), one
// after the other, as WriteReplacement writes one run: all of them, however
// many requests that takes, gathering many ranges into one request where
// the platform can.
SkipReason WriteReplacementRanges(Replacement& replacement, const char* base,
                                  const KeptRange* ranges, std::size_t count);

}  // namespace pagewash::file_io
