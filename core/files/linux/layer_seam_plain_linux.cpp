// Linux's points of the file layer's seam (layer_seam.h) as the programs
// have them: unnamed files where the file system has them, every flush way.
// The flushing's header comes first: the include check counts this file
// with the flushing, which stands on the seam, not below it.

#include "core/files/linux/flush_linux.h"
#include "core/files/layer_seam.h"

namespace pagewash::file_io::seam {

bool NoUnnamedFiles() { return false; }

FlushWay BestFlushWay() { return FlushWay::kSubmittedTogether; }

}  // namespace pagewash::file_io::seam
