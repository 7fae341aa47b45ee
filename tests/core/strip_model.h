#pragma once

// A plainly written model of script removal, kept deliberately naive: find
// the first opening tag from the very start, the first closing tag after it,
// cut, and start over. Quadratic, so only for small inputs.

#include <string>

namespace pagewash::testing {

std::string StripModel(std::string content);

}  // namespace pagewash::testing
