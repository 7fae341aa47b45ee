#include <sys/resource.h>

#include "app/cli/runner/descriptor_share.h"

namespace pagewash::cli {

RunShape ShapeForOpenFileLimit(unsigned jobs) {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return ShapeForLimit(jobs, 0);
  // The soft limit is there to be raised by programs that need more; the
  // hard one is what the user or the system set.
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < limit.rlim_max) {
    struct rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  if (limit.rlim_cur == RLIM_INFINITY) return ShapeForLimit(jobs, 0);
  return ShapeForLimit(jobs, static_cast<unsigned long long>(limit.rlim_cur));
}

}  // namespace pagewash::cli
