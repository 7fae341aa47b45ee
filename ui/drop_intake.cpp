#include "ui/drop_intake.h"

#include "core/conversion_batch.h"
#include "core/convert.h"
#include "core/files/file_size_limit.h"

namespace pagewash {

bool AcceptsDrag(bool offers_file_list, PermittedEffects permitted) {
  return offers_file_list && permitted.copy;
}

DropEffect DropEffectFor(bool accepted, PermittedEffects permitted) {
  return accepted && permitted.copy ? DropEffect::kCopy : DropEffect::kNone;
}

DroppedFileList JoinDroppedPaths(const std::vector<std::string>& paths) {
  DroppedFileList list;
  for (const std::string& path : paths) {
    if (&path != &paths.front()) list += '\n';
    list += path;
  }
  return list;
}

std::vector<std::string_view> SplitDroppedFileList(std::string_view list) {
  std::vector<std::string_view> paths;
  if (list.empty()) return paths;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = list.find('\n', start);
    if (end == std::string_view::npos) {
      paths.push_back(list.substr(start));
      return paths;
    }
    paths.push_back(list.substr(start, end - start));
    start = end + 1;
  }
}

void ProcessDroppedFiles(const DroppedFileList& list,
                         OverwriteQuery is_overwrite_checked) {
  // A file too large for `ulimit -f` is skipped; the drop goes on.
  KeepRunningPastFileSizeLimit();
  // Converted one by one, in order, as ConvertFile does, but flushed to the
  // disk together: the drop is done when the batch is.
  ConversionBatch batch;
  ForEachDroppedPath(list, is_overwrite_checked,
                     [&batch](const std::string& path, bool overwrite) {
                       batch.Convert(path, ConversionOptions{overwrite, false});
                     });
  batch.Finish();
}

}  // namespace pagewash
