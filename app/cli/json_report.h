#pragma once

// pagewash-cli --json: one JSON object per line, for scripts.
//
//   {"type":"file","path":"a.html","outcome":"converted","reason":null,"blocks":2,"bytes":40}
//   {"type":"summary","dry_run":false,"converted":1,"unchanged":0,"skipped":0,
//    "passed_over":0,"blocks":2,"bytes":40}
//
// "outcome" is one of converted, would_convert (in a dry run), unchanged,
// skipped and passed_over; "reason" is a string for the last two. A path
// that is UTF-8 is a JSON string; any other is {"bytes":"<base64>"}, so
// that every name comes back byte for byte (on Windows, a name holding an
// unpaired surrogate comes as the bytes of its WTF-8 form).

#include <string>
#include <string_view>

#include "app/cli/parallel_runner.h"
#include "app/cli/report_text.h"

namespace pagewash::cli {

// `text` (UTF-8) as a JSON string literal, quotes included; every control
// character escaped, so that the object stays on one line.
std::string JsonString(std::string_view text);

std::string Base64(std::string_view bytes);

// A JSON string for a UTF-8 name, {"bytes":"<base64>"} for any other.
std::string JsonPath(std::string_view name);

// The object for one report, with its newline.
std::string JsonFileLine(const Report& report, bool dry_run);

// The closing summary object, with its newline.
std::string JsonSummaryLine(const Tally& tally, bool dry_run);

}  // namespace pagewash::cli
