#pragma once

// The two tags that bound what is removed, in lower case: a block runs from
// "<script" (any case) through the next "</script>". Written once here for
// the kernels and for the streaming strip.

#include <string_view>

namespace pagewash {

// As plain arrays for the kernels' pass, which calls no inline function that
// another translation unit, compiled for other instructions, also defines
// (strip_pass.h).
inline constexpr char kOpeningTagText[] = "<script";
inline constexpr char kClosingTagText[] = "</script>";

inline constexpr std::string_view kOpeningTag = kOpeningTagText;
inline constexpr std::string_view kClosingTag = kClosingTagText;

}  // namespace pagewash
