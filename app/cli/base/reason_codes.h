#pragma once

// Every reason pagewash-cli gives for a file it skipped or an entry it
// passed over, with the stable code that --json prints beside the words.
// The words may be reworded; a code never changes once released. The one
// table of them is in reason_codes.cpp.

#include "core/outcome.h"

namespace pagewash::cli {

// The words of the entries a walk or a list passes over.
extern const char kEarlierOutputReason[];     // a ~ name (an earlier output)
extern const char kLinkToFolderReason[];
extern const char kLinkToNothingReason[];
extern const char kNotRegularReason[];
extern const char kNoLongerFolderReason[];
extern const char kLinkToFileReason[];
extern const char kFolderReason[];            // a folder named without -r
extern const char kBackupReason[];            // a name ending in the backup suffix
extern const char kBackupFolderReason[];

// "read_only", "changed_meanwhile", ...; null for SkipReason::kNone.
const char* SkipReasonCode(SkipReason reason);

// The code of a passed-over entry's reason (one of the words above, by
// their text); "passed_over" for words that have no code of their own.
const char* PassedOverCode(const char* reason);

// A walk's folder that could not be read.
extern const char kUnreadableFolderCode[];

}  // namespace pagewash::cli
