#include "app/cli/runner/descriptor_share.h"

namespace pagewash::cli {

// Windows has no per-process limit of open handles that a run could reach.
RunShape ShapeForOpenFileLimit(unsigned jobs) { return ShapeForLimit(jobs, 0); }

}  // namespace pagewash::cli
