#include "app/cli/base/error_text.h"

#include "core/files/linux/linux_util.h"
#include "core/text/ascii.h"

namespace pagewash::cli {

std::string ErrorText(int error) {
  std::string text = file_io::ErrorWords(error);
  if (!text.empty()) text[0] = ascii::ToLower(text[0]);  // "too many open files", as printed
  return text;
}

std::string CLibraryErrorText(int errno_value) { return ErrorText(errno_value); }

}  // namespace pagewash::cli
