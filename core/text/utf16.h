#pragma once

// UTF-8 and UTF-16 both ways, for the Windows layers: Windows names are
// sequences of 16-bit units that need not be valid UTF-16 (an unpaired
// surrogate is a legal name character on NTFS), so the 8-bit form carries
// an unpaired surrogate as its three-byte pattern (the WTF-8 rule) and every
// name comes back unchanged. For valid UTF-16 the 8-bit form is plain UTF-8.

#include <optional>
#include <string>
#include <string_view>

namespace pagewash {

std::string Utf8FromUtf16(std::u16string_view units);

// Nothing for bytes that no name could have given: an invalid or overlong
// sequence, a code point beyond U+10FFFF, or a surrogate pair spelt as two
// three-byte patterns (that name has a four-byte form). Never a near match.
std::optional<std::u16string> Utf16FromUtf8(std::string_view bytes);

// The same for text that is to be shown whatever it holds: each byte that
// no name could have given becomes U+FFFD, and the rest converts as above.
std::u16string Utf16FromUtf8Replacing(std::string_view bytes);

}  // namespace pagewash
