#pragma once

// pagewash-cli --json: one JSON object per line, for scripts.
//
//   {"type":"file","path":{"text":"a.html"},"outcome":"converted","code":null,
//    "reason":null,"blocks":1,"bytes":20,"removed":[{"offset":0,"length":20,
//    "size":20,"line":1,"column":1,"sha256":"<hex>","first":{"text":"<script>..."}}]}
//   {"type":"summary","dry_run":false,"interrupted":false,"converted":1,
//    "unchanged":0,"skipped":0,"passed_over":0,"blocks":1,"bytes":20,"not_converted":0}
//
// "outcome" is one of converted, would_convert (in a dry run), unchanged,
// skipped and passed_over; a dry run's summary counts would_convert under
// that key too. "reason" is a few words for the last two, and "code" beside
// it a stable word for scripts (reason_codes.h); both null otherwise.
// "path" is always an object: {"text":...} for a UTF-8 name, else
// {"bytes":"<base64>"}, so that every name comes back byte for byte (on
// Windows, a name holding an unpaired surrogate comes as the bytes of its
// WTF-8 form).
//
// "removed" lists the blocks cut (would be cut, in a dry run), in the order
// of their offsets in the file as it was: "offset" and "length" give the
// block's extent there, and cutting every listed extent from the file
// gives the result. A block that a cut joined together encloses the block
// whose cut joined it; its own bytes, which "size", "sha256" and "first"
// (the first bytes, as text or bytes like a path) describe, leave that
// block out. With a selection in use, "kept" lists the blocks it kept the
// same way, "kept_blocks" counts them, and so does the summary.

#include <string>
#include <string_view>

#include "app/cli/runner/run_records.h"
#include "app/cli/report/report_text.h"

namespace pagewash::cli {

// `text` (UTF-8) as a JSON string literal, quotes included; every control
// character escaped, so that the object stays on one line.
std::string JsonString(std::string_view text);

std::string Base64(std::string_view bytes);

// {"text":"..."} for a UTF-8 name, {"bytes":"<base64>"} for any other.
std::string JsonPath(std::string_view name);

// The object for one report, with its newline; `selecting`: a selection
// is in use, and kept blocks are listed too.
std::string JsonFileLine(const Report& report, bool dry_run, bool selecting);

// The closing summary object, with its newline.
std::string JsonSummaryLine(const Tally& tally, bool dry_run, bool selecting);

}  // namespace pagewash::cli
