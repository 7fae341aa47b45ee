#pragma once

// The file operations that a conversion needs, one realisation per platform
// (file_io_linux.cpp, file_io_win32.cpp). Paths are bytes on POSIX and UTF-8
// on Windows. Each operation that can fail says why, as the reason the file
// is skipped; the policy of what may be written (links, modes, sharing,
// files held open) lives in the realisations, where the platform's rules are.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/files/file_records.h"
#include "core/outcome.h"

namespace pagewash::file_io {

// Opens the folder that holds `path` and fills in `entry`. POSIX: one
// component after the other, each from the folder opened before it and
// never through a link unless the kernel with fs.protected_symlinks=1
// would follow it for this user and it belongs to this user or to root
// (kUnsafeLink otherwise). Windows opens nothing here.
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
  // program that opens it for writing while it is read is seen (and waits).
  // False where none could be had (another user's file, a file system
  // without leases), and on Windows, whose sharing modes keep writers out.
  bool leased = false;
};

// Looks at the entry before opening anything, opens only a regular file
// (never a FIFO or a device), for reading with others allowed to read it
// but neither to write nor to delete it where the platform has sharing
// modes, and checks that the file opened is the one looked at and still
// at its name (kChangedMeanwhile otherwise). Links at the name are followed
// where the kernel with fs.protected_symlinks=1 would (POSIX). A file that
// another program holds open for writing, where that can be told, is not
// read (kHeldOpen): a write under way would tear what is read. kNone with
// `input` filled in, or why the file is skipped.
SkipReason OpenInput(const EntryAt& entry, Input& input);
// The same for a path: OpenFolderOf, then the above.
SkipReason OpenInput(const std::string& path, Input& input);

// Reads `count` bytes from the start of the input into `into` and checks
// that the file ends there. False when it holds fewer bytes, or more, or
// (Linux) when a program opened it for writing while it was read; the
// input's lease is let go at the end.
bool ReadWhole(const Input& input, char* into, std::int64_t count);

// The new content of one output on its way into place. Each realisation
// keeps its own state behind it (the new file, its folder, its name). A
// Replacement dropped before it was placed leaves nothing behind. A process
// that dies leaves nothing behind either where the platform lets the new
// file stay unnamed until it is put in place; where it must be named first,
// that short name (MakerStampedName) may stay.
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

// Decides whether the file at `output_path` may be replaced (read-only, a
// folder, held open for writing, a link that must not be followed, the
// input itself behind a "~" name, another user's entry in a sticky folder,
// a name too long, ...) and if so makes a new file in the output's folder
// for the content. Nothing is written to any existing file, then or later.
// With `overwrite` the output is the input: links to it are followed where
// the platform's rules allow, and the file found must be the one that
// OpenInput opened. Without it, a link at the "~" name is replaced itself,
// and the new file carries the input's permissions (`input`), never wider.
// `open_input`, when given, is the input as OpenInput opened and read it:
// with `overwrite` POSIX keeps it for the last look and the lease before
// the rename, so that the file is not looked up and opened again (it is
// empty afterwards); otherwise, and on Windows, whose sharing modes would
// keep the output from being replaced, it is closed first.
SkipReason BeginReplacement(const EntryAt& output, bool overwrite,
                            const FileFacts& input, Replacement& replacement,
                            Input* open_input = nullptr);
// The same for a path: OpenFolderOf, then the above.
SkipReason BeginReplacement(const std::string& output_path, bool overwrite,
                            const FileFacts& input, Replacement& replacement);

// Every look that BeginReplacement makes before it creates anything, and
// the permission to create a file in the output's folder: the reason the
// real conversion would be skipped for, or kNone. Creates nothing.
SkipReason CheckReplacement(const EntryAt& output, bool overwrite, const FileFacts& input);

// With `overwrite`: keeps the original of the file that `replacement`
// will replace at `place` (see BackupPlace), as part of putting the new
// content in place: the original gets its backup name (or, on another file
// system, a flushed copy of it does) and that name reaches the device
// before the new content takes the file's name, so that whenever the
// process dies the file holds its old content, or its new one with the
// backup holding the old. A backup name taken by a link, a folder or
// another user's file skips the file; so does one that another file of the
// same run took. Linux only; Windows refuses (kBackupFailed).
SkipReason KeepBackup(Replacement& replacement, const BackupPlace& place);

// Every look that KeepBackup and the placing make for a backup, for a dry
// run: creates nothing.
SkipReason CheckBackup(const EntryAt& output, const FileFacts& input, const BackupPlace& place);

// Opens the folder `path` under which backups go (BackupPlace::under),
// making it, mode 0700, where it is missing and `make` is set (its parent
// must exist). Without `make` a missing folder is kNone with `folder`
// empty.
SkipReason OpenBackupFolder(const std::string& path, bool make,
                            std::shared_ptr<const File>& folder);

// Writes all `count` bytes, however many requests that takes.
SkipReason WriteReplacement(Replacement& replacement, const char* bytes,
                            std::size_t count);

// Pushes what was written down to the storage device. Only the content:
// placing it does the rest, so that a batch could flush many new files at
// once before placing each.
SkipReason FlushReplacement(Replacement& replacement);

// Puts the new file in place of the output in one step: a reader of the
// output sees either its old content or the new one, also if this process
// dies in between. The new file gets its group, mode and ACL here, after
// the last write (a rewritten file its owner too, where the system allows).
// The output is looked at once more just before, so that a file that
// another program began to write, wrote meanwhile (its size or times
// differ from the read, or for a "~" file from the first look), or that took
// the input's place is left alone (kHeldOpen, kChangedMeanwhile). Afterwards the
// Replacement is empty. On a failure the output still holds what it held
// before.
SkipReason PlaceReplacement(Replacement& replacement);

// Flushes every replacement of `batch` as FlushReplacement would, but all at
// once where the platform can; `results[i]` says how it went for batch[i].
void FlushReplacements(Replacement* const* batch, std::size_t count,
                       SkipReason* results);

// Puts each replacement of `batch` that is not empty and whose result is
// still kNone in place, in order, as PlaceReplacement would, and sets its
// result; then makes the new names durable with one flush per folder.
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
