/*
 * Gives each reason for leaving a file or entry alone a fixed code, by two separate routes. A
 * SkipReason goes through a switch, while an entry passed over is known only by its words and is
 * looked up by text in a table. Both routes give null for "no reason" and a general code for one
 * they do not know, so a caller has to expect null only where there was nothing to report.
 */
#include "app/cli/base/reason_codes.h"

#include <cstring>

namespace pagewash::cli {

// These words are also lookup keys: kPassedOver points at the same arrays, so rewording one here
// keeps its code. A new reason needs a row there too, or it is reported as "passed_over".
const char kEarlierOutputReason[] = "a ~ name (an earlier output)";
const char kLinkToFolderReason[] = "a link to a folder";
const char kLinkToNothingReason[] = "a link to nothing";
const char kNotRegularReason[] = "not a regular file";
const char kNoLongerFolderReason[] = "no longer a folder";
const char kLinkToFileReason[] = "a link to a file (followed with -L)";
const char kFolderReason[] = "a folder; add -r to walk it";
const char kBackupReason[] = "a backup (its name ends in the backup suffix)";
const char kBackupFolderReason[] = "the backup folder";
// This is a code already, not words for a reader, so it has no row in the table.
const char kUnreadableFolderCode[] = "folder_unreadable";

namespace {

struct PassedOverRow {
  const char* words;
  const char* code;
};

// "folder" and "not_regular_file" are also codes that SkipReasonCode returns; keep the spellings
// the same in both places.
constexpr PassedOverRow kPassedOver[] = {
    {kEarlierOutputReason, "earlier_output"}, {kLinkToFolderReason, "link_to_folder"},
    {kLinkToNothingReason, "link_to_nothing"}, {kNotRegularReason, "not_regular_file"},
    {kNoLongerFolderReason, "no_longer_folder"}, {kLinkToFileReason, "link_to_file"},
    {kFolderReason, "folder"}, {kBackupReason, "backup"}, {kBackupFolderReason, "backup_folder"},
};

}  // namespace

// The switch has no default, which lets a compiler warn when a new enumerator has no case; a value
// without one falls through to "skipped".
const char* SkipReasonCode(SkipReason reason) {
  switch (reason) {
    case SkipReason::kNone: return nullptr;
    case SkipReason::kMissing: return "missing";
    case SkipReason::kFolder: return "folder";
    case SkipReason::kNotRegularFile: return "not_regular_file";
    case SkipReason::kAccessDenied: return "access_denied";
    case SkipReason::kReadOnly: return "read_only";
    case SkipReason::kHeldOpen: return "held_open";
    case SkipReason::kUnsafeLink: return "unsafe_link";
    case SkipReason::kTooLarge: return "too_large";
    case SkipReason::kNotReadWhole: return "not_read_whole";
    case SkipReason::kOutOfMemory: return "out_of_memory";
    case SkipReason::kNameTooLong: return "name_too_long";
    case SkipReason::kCannotCreate: return "cannot_create";
    case SkipReason::kDiskFull: return "disk_full";
    case SkipReason::kWriteFailed: return "write_failed";
    case SkipReason::kInputAtOutputName: return "input_at_output_name";
    case SkipReason::kChangedMeanwhile: return "changed_meanwhile";
    case SkipReason::kTooManyOpenFiles: return "too_many_open_files";
    case SkipReason::kOverFileSizeLimit: return "over_file_size_limit";
    case SkipReason::kBackupIsLink: return "backup_is_link";
    case SkipReason::kBackupIsFolder: return "backup_is_folder";
    case SkipReason::kBackupOthers: return "backup_of_another_user";
    case SkipReason::kBackupTaken: return "backup_name_taken";
    case SkipReason::kBackupOutside: return "backup_outside";
    case SkipReason::kBackupFailed: return "backup_failed";
    case SkipReason::kNotDurable: return "not_durable";
  }
  return "skipped";
}

const char* PassedOverCode(const char* reason) {
  if (reason == nullptr) return nullptr;
  for (const PassedOverRow& row : kPassedOver) {
    // Compares the text and not the pointer, so words copied into another buffer still find their
    // code.
    if (std::strcmp(row.words, reason) == 0) return row.code;
  }
  return "passed_over";
}

}  // namespace pagewash::cli
