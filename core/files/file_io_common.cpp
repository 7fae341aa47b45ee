#include "core/files/file_io_common.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <random>

namespace pagewash::file_io {
namespace {

// Where the counter starts in this process: unknown to others, so that
// another user cannot take the next names beforehand in a shared folder.
std::uint32_t CounterStart() {
  try {
    return std::random_device{}();
  } catch (const std::exception&) {
    return static_cast<std::uint32_t>(
        std::chrono::steady_clock::now().time_since_epoch().count());
  }
}

}  // namespace

std::uint32_t NextNameNumber() {
  static std::atomic<std::uint32_t> counter{CounterStart()};
  return counter.fetch_add(1);
}

std::string MakerStampedName(std::uint32_t process_id, std::uint32_t boot_tag) {
  char name[48];
  std::snprintf(name, sizeof name, "~pagewash-%u-%08x-%x.tmp", static_cast<unsigned>(process_id),
                static_cast<unsigned>(boot_tag), static_cast<unsigned>(NextNameNumber()));
  return name;
}

namespace {

// Reads the digits of `base` (10 or 16, lowercase) at `at` up to `end`:
// between 1 and `most` of them, without a leading zero unless the number is
// 0 (or `fixed`, when exactly `most` must stand there).
bool ReadNumber(const std::string& text, std::size_t& at, char end, int base, int most,
                bool fixed, std::uint32_t& value) {
  std::uint64_t number = 0;
  int digits = 0;
  const std::size_t first = at;
  for (; at < text.size() && text[at] != end; ++at, ++digits) {
    const char c = text[at];
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else {
      return false;
    }
    if (digits == most) return false;
    number = number * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
  }
  if (at == text.size() || digits == 0 || number > 0xffffffffu) return false;
  if (fixed ? digits != most : (digits > 1 && text[first] == '0')) return false;
  value = static_cast<std::uint32_t>(number);
  ++at;  // past `end`
  return true;
}

}  // namespace

std::optional<MakerStamp> ReadMakerStamp(const std::string& name) {
  static const std::string kStart = "~pagewash-";
  static const std::string kEnd = ".tmp";
  if (name.size() <= kStart.size() + kEnd.size() || name.compare(0, kStart.size(), kStart) != 0 ||
      name.compare(name.size() - kEnd.size(), kEnd.size(), kEnd) != 0) {
    return std::nullopt;
  }
  // The counter ends at the ".tmp", which the loop below sees as its end.
  const std::string middle = name.substr(0, name.size() - kEnd.size()) + ".";
  std::size_t at = kStart.size();
  std::uint32_t counter = 0;
  MakerStamp read;
  if (!ReadNumber(middle, at, '-', 10, 10, false, read.process_id) ||
      !ReadNumber(middle, at, '-', 16, 8, true, read.boot_tag) ||
      !ReadNumber(middle, at, '.', 16, 8, false, counter) || at != middle.size()) {
    return std::nullopt;
  }
  return read;
}

}  // namespace pagewash::file_io
