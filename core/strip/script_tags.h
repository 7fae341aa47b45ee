#pragma once

// The two tags that bound what is removed, in lower case: a block runs from
// "<script" (any case) through the next "</script>". Written once here for
// the kernels and for the streaming strip.

#include <string_view>

namespace pagewash {

inline constexpr std::string_view kOpeningTag = "<script";
inline constexpr std::string_view kClosingTag = "</script>";

}  // namespace pagewash
