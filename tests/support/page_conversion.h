#pragma once

// The smallest page with a script block, what its conversion leaves, and
// that conversion run in the test's own process: what the tests of file
// rules convert when the content itself does not matter.

#include <string>

#include "core/outcome.h"

namespace pagewash::test_support {

inline const std::string kPage = "a<script>b</script>c";
inline const std::string kStripped = "ac";

// Converts `path` here, into the file itself or into its "~" file: the
// reason it was skipped, SkipReason::kNone when it was converted.
SkipReason Convert(const std::string& path, bool overwrite);

}  // namespace pagewash::test_support
