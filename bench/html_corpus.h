#pragma once

// Content for the benchmarks: the same bytes on every run of one machine.

#include <cstddef>
#include <string>

namespace pagewash::bench {

// `unit` over and over, cut at `size` bytes.
std::string Repeated(const std::string& unit, std::size_t size);

// Pages of ordinary HTML (markup, text, links, inline and external scripts,
// a few per page, some of them upper case) repeated up to `size` bytes.
std::string OrdinaryHtml(std::size_t size);

// The same pages without a single script block.
std::string ScriptFreeHtml(std::size_t size);

// Nothing but small script blocks, back to back, up to `size` bytes.
std::string BlocksOnly(std::size_t size);

// The .html files found on this machine (under $PAGEWASH_PAGES when set,
// else the Rust toolchains' documentation and /usr/share/doc), joined in
// name order and repeated up to `size` bytes; the generated pages when there
// is less than 1 MiB of them. `source` receives where they came from.
std::string RealPages(std::size_t size, std::string* source);

}  // namespace pagewash::bench
