// The file layer's seam as the programs have it: nothing to steer
// (layer_seam_plain_linux.cpp has Linux's own points).

#include "core/files/layer_seam.h"

namespace pagewash::file_io::seam {

void Reached(Moment, const std::string&) {}

std::size_t WritableNow(std::size_t request) { return request; }

void CountWritten(std::size_t) {}

}  // namespace pagewash::file_io::seam
