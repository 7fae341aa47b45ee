#include "app/cli/args/path_list.h"

#include "app/cli/base/standard_streams.h"

namespace pagewash::cli {
namespace {

// A list made on Windows ends its lines with CR LF; no Windows name ends
// with a CR, so it goes. Elsewhere a name may, and it stays.
void DropLineEnd(const PathListReader& reader, std::string& path) {
#ifdef _WIN32
  if (reader.separator == '\n' && !path.empty() && path.back() == '\r') path.pop_back();
#else
  (void)reader;
  (void)path;
#endif
}

}  // namespace

bool NextPath(PathListReader& reader, std::string& path) {
  while (true) {
    const std::size_t nul = reader.pending.find(reader.separator, reader.start);
    if (nul != std::string::npos) {
      path.assign(reader.pending, reader.start, nul - reader.start);
      reader.start = nul + 1;
      DropLineEnd(reader, path);
      if (!path.empty()) return true;  // two separators in a row name nothing
      continue;
    }
    if (reader.at_end) {
      // A last path without its separator counts too.
      path.assign(reader.pending, reader.start, std::string::npos);
      reader.pending.clear();
      reader.start = 0;
      DropLineEnd(reader, path);
      return !path.empty();
    }
    reader.pending.erase(0, reader.start);
    reader.start = 0;
    // Whatever is left of a pending path stays; the handed-out part goes,
    // so the buffer holds one path and one read at most.
    char chunk[65536];
    long got;
    if (reader.file) {
      got = static_cast<long>(std::fread(chunk, 1, sizeof chunk, reader.file));
      if (got == 0 && std::ferror(reader.file)) got = -1;
    } else {
      got = ReadStandardInput(chunk, sizeof chunk);
    }
    if (got <= 0) {
      reader.at_end = true;
      reader.failed = got < 0;
      continue;
    }
    reader.pending.append(chunk, static_cast<std::size_t>(got));
  }
}

}  // namespace pagewash::cli
