#include "app/cli/runner/descriptor_share.h"

#include <algorithm>

namespace pagewash::cli {
namespace {

// Standard streams, a list file, the walk's folders on the way down,
// libraries' own: kept free whatever the rest takes.
constexpr unsigned long long kReserved = 24;
// What one conversion under way holds at its most (folder, input by handle
// and reopened, new file, its read-only reopening, the lease on the old
// file, a folder opened while resolving) and its thread's flush ring.
constexpr unsigned long long kPerJob = 8;
// A waiting result: its new file and its folder.
constexpr unsigned long long kPerWaiting = 2;

}  // namespace

RunShape ShapeForLimit(unsigned jobs, unsigned long long limit) {
  RunShape shape;
  shape.jobs = std::max(jobs, 1u);
  if (limit == 0) return shape;
  const unsigned long long usable = limit > kReserved ? limit - kReserved : 0;
  // Every job needs its own few plus one waiting result, or it would only
  // add waiting for descriptors to the run.
  const unsigned long long fit = usable / (kPerJob + kPerWaiting + 1);
  shape.jobs = static_cast<unsigned>(std::clamp<unsigned long long>(fit, 1, shape.jobs));
  const unsigned long long left = usable > shape.jobs * kPerJob ? usable - shape.jobs * kPerJob : 0;
  // What is left goes half to waiting results, a quarter to held folders.
  const DescriptorShare most;
  shape.share.most_waiting_in_all = static_cast<std::size_t>(
      std::clamp<unsigned long long>(left / 2 / kPerWaiting, shape.jobs, most.most_waiting_in_all));
  shape.share.most_folders_held = static_cast<std::size_t>(
      std::clamp<unsigned long long>(left / 4, 1, most.most_folders_held));
  return shape;
}

}  // namespace pagewash::cli
