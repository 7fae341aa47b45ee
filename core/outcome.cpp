/*
 * Turns the reason a conversion was skipped into a short English phrase to show beside a file.
 * Each path returns a string literal, so the result is never null, lasts as long as the program
 * and must not be freed.
 */
#include "core/outcome.h"

namespace pagewash {

const char* SkipReasonText(SkipReason reason) {
  // There is no default label, so a compiler that checks switches over enums can point out a
  // reason added without its phrase.
  switch (reason) {
    // Nothing was skipped: callers test for kNone first, as an empty phrase would tell a reader
    // nothing.
    case SkipReason::kNone: return "";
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
    case SkipReason::kNameTooLong: return "name too long";
    case SkipReason::kCannotCreate: return "cannot create a file beside it";
    case SkipReason::kDiskFull: return "disk full";
    case SkipReason::kWriteFailed: return "could not be written";
    case SkipReason::kInputAtOutputName: return "its ~ name is the file itself";
    case SkipReason::kChangedMeanwhile: return "changed while being converted";
    case SkipReason::kTooManyOpenFiles: return "too many open files";
    case SkipReason::kOverFileSizeLimit: return "file too large for this process's limit";
    case SkipReason::kBackupIsLink: return "a link stands at its backup name";
    case SkipReason::kBackupIsFolder: return "a folder or other non-file stands at its backup name";
    case SkipReason::kBackupOthers: return "another user's file stands at its backup name";
    case SkipReason::kBackupTaken: return "another file of this run has its backup at that name";
    case SkipReason::kBackupOutside: return "its backup would go outside the backup folder (..)";
    case SkipReason::kBackupFailed: return "its backup could not be made";
    // Unlike the other reasons, this one is reported for a file that was converted, so the phrase
    // says so first.
    case SkipReason::kNotDurable:
      return "converted, but not durable: a flush to disk failed";
  }
  // Reached only by a value that matches no case, such as a number cast to the enum; without it
  // the function would end with no result.
  return "skipped";
}

}  // namespace pagewash
