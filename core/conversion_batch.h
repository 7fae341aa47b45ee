#pragma once

// Converting many files in a row with one flush to the storage device for
// all of them instead of one per file.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "core/background_flush.h"
#include "core/conversion_options.h"
#include "core/files/file_io.h"
#include "core/outcome.h"

namespace pagewash {

// Converts files one after the other, exactly as ConvertFileWithOutcome
// would, except that a result may wait, written but not yet in place, until
// enough have gathered: then all of them are flushed together, in another
// thread while the next files are converted, and put in place in the order
// they were converted as soon as their flushes are done. A file waits in an
// unnamed or about-to-be-removed new file, so a process that dies leaves
// every output with its old content or its whole new one and leaves
// nothing behind. A later file that reads or writes a waiting output sees
// its new content: the waiting results are put in place before it is read.
class ConversionBatch {
 public:
  // Open files are the cost of waiting results; a few dozen already flush
  // at the disk's pace. The bound covers both the results being flushed
  // and those gathering meanwhile: each group is half of it, 64 files
  // flushed together as one submission holds them (flush_linux.cpp).
  static constexpr std::size_t kMostWaiting = 128;

  explicit ConversionBatch(std::size_t most_waiting = kMostWaiting);
  ~ConversionBatch();  // Finish()
  ConversionBatch(const ConversionBatch&) = delete;
  ConversionBatch& operator=(const ConversionBatch&) = delete;

  // Adds the next file. Its outcome is outcomes()[n] for the n-th call, known
  // once Finish has returned (earlier for a skip). The path's folder is
  // opened once, component by component, and the file converted in it as
  // ConvertInFolder does; the next files of the same folder path are
  // converted in the same open folder. Out of file descriptors, the batch places what
  // waits, tries the file once more and lets fewer results wait from then on.
  void Convert(const std::string& path, ConversionOptions options);

  // Adds the file `name` in the open folder `folder`, whose path is
  // `folder_path`. Everything is done relative to the open folder: its path
  // only names the file in outcomes and tells outputs apart, and is never
  // resolved again, so a folder renamed or swapped for a link meanwhile
  // cannot send the conversion elsewhere. The batch keeps `folder` open
  // while the result waits. Without a `folder` (nullptr) the joined path is
  // converted as Convert would.
  void ConvertInFolder(std::shared_ptr<const file_io::File> folder,
                       const std::string& folder_path, const std::string& name,
                       ConversionOptions options);

  // Puts every waiting result in place.
  void Finish();

  const std::vector<ConversionOutcome>& outcomes() const { return outcomes_; }

 private:
  struct Waiting {
    std::size_t index;        // into outcomes_
    std::string output_name;  // the output's file name
    file_io::Replacement replacement;
  };
  // Results flushed together and then placed together, in order.
  struct Group {
    std::vector<Waiting> waiting;
    std::vector<file_io::Replacement*> batch;  // each waiting one's replacement
    std::vector<SkipReason> results;           // its flush's, then its placing's
  };
  void Add(const file_io::EntryAt& entry, ConversionOptions options);
  bool TouchesWaiting(const std::string& name, const std::string& output_name) const;
  bool WouldReplaceWaiting(const file_io::FileFacts& input) const;
  std::size_t WaitingInAll() const { return flushing_.waiting.size() + waiting_.size(); }
  void LetFewerWait();
  void PlaceFlushedIfDone();
  void PlaceFlushed();
  void FlushWaitingInBackground();
  void PlaceWaiting();
  static void ReadyToFlush(std::vector<Waiting>& waiting, Group& group);
  void Place(Group& group);

  std::size_t most_waiting_;
  std::string last_folder_path_;                       // as the last path named it
  std::shared_ptr<const file_io::File> last_folder_;  // that folder, opened
  std::vector<Waiting> waiting_;  // written, their flush not begun
  Group flushing_;                // their flush under way in flusher_, or done
  std::vector<ConversionOutcome> outcomes_;
  // Last: destroyed first, so that a flush under way ends before the
  // replacements it flushes go.
  BackgroundFlush flusher_;
};

}  // namespace pagewash
