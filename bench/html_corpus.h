#pragma once

// Generated content for the benchmarks: the same bytes on every run.

#include <cstddef>
#include <string>

namespace pagewash::bench {

// Pages of ordinary HTML (markup, text, links, inline and external scripts,
// a few per page, some of them upper case) repeated up to `size` bytes.
std::string OrdinaryHtml(std::size_t size);

// Nothing but small script blocks, back to back, up to `size` bytes.
std::string BlocksOnly(std::size_t size);

}  // namespace pagewash::bench
