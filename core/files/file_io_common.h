#pragma once

// What both realisations of the file layer share; internal to them.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace pagewash::file_io {

// The next of a process-wide run of numbers for naming new files: each call
// gets another one, and the run starts where another user cannot guess it,
// so that no one can take the next names beforehand in a shared folder.
std::uint32_t NextNameNumber();

// Linux's short name for a new file that must be named before it is put in
// place, stamped with its maker so that a later conversion can tell
// whether the maker is gone (Windows marks its new files for deletion
// instead, and names them by NameNoLongerThan):
// "~pagewash-<process id>-<boot tag>-<counter>.tmp", the process id in
// decimal, the boot tag 8 lowercase hex digits that tell this boot of the
// machine from others, the counter up to 8 lowercase hex digits; an exclusive
// create, not the name, keeps two conversions apart. At most 42 bytes
// whatever the output's name, so it never makes a file unconvertible whose
// output name is legal.
std::string MakerStampedName(std::uint32_t process_id, std::uint32_t boot_tag);

// What a name made by MakerStampedName says of its maker.
struct MakerStamp {
  std::uint32_t process_id = 0;
  std::uint32_t boot_tag = 0;
};

// The stamp of a name exactly as MakerStampedName writes it (no other
// digits, case, padding or ending); none for any other name.
std::optional<MakerStamp> ReadMakerStamp(const std::string& name);

}  // namespace pagewash::file_io
