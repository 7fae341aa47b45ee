#pragma once

// How much of the process's open-file limit a run may tie up. Every
// conversion under way holds a few files open (its folder, its input, the
// new file and what placing it takes), every result waiting to be placed
// two (the new file and its folder), every folder of a walk one. A run that
// asks for more than the limit allows skips files with "too many open
// files", so the share follows the limit.

#include "app/cli/runner/run_records.h"

namespace pagewash::cli {

struct RunShape {
  unsigned jobs = 1;
  DescriptorShare share;
};

// Raises the soft open-file limit towards the hard one where it may, then
// fits `jobs` and the runner's share into what the limit leaves: fewer jobs
// only where the limit leaves too little for one each.
RunShape ShapeForOpenFileLimit(unsigned jobs);

// The same for a given limit, `limit` 0 meaning none.
RunShape ShapeForLimit(unsigned jobs, unsigned long long limit);

}  // namespace pagewash::cli
