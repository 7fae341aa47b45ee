// Backups of rewritten files are not made on Windows yet: pagewash-cli
// refuses --backup and --backup-dir there, and the layer refuses a backup
// that is asked for all the same rather than rewrite a file without one.

#include "core/files/file_io.h"

namespace pagewash::file_io {

SkipReason KeepBackup(Replacement&, const BackupPlace& place) {
  return place.wanted ? SkipReason::kBackupFailed : SkipReason::kNone;
}

SkipReason CheckBackup(const EntryAt&, const FileFacts&, const BackupPlace& place) {
  return place.wanted ? SkipReason::kBackupFailed : SkipReason::kNone;
}

SkipReason OpenBackupFolder(const std::string&, bool, std::shared_ptr<const File>& folder) {
  folder.reset();
  return SkipReason::kBackupFailed;
}

}  // namespace pagewash::file_io
