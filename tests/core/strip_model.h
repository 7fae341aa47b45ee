#pragma once

// A plainly written model of script removal, kept deliberately naive: find
// the first opening tag from the very start, the first closing tag after it,
// cut, and start over. Quadratic, so only for small inputs.

#include <cstdint>
#include <string>

namespace pagewash::testing {

// `blocks_removed`, when given, receives the number of cuts made.
std::string StripModel(std::string content, std::int64_t* blocks_removed = nullptr);

}  // namespace pagewash::testing
