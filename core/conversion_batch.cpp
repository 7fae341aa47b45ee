#include "core/conversion_batch.h"

#include <algorithm>
#include <new>
#include <utility>

#include "core/text/ascii.h"
#include "core/conversion_steps.h"
#include "core/files/file_io.h"
#include "core/text/path.h"

namespace pagewash {

struct ConversionBatch::Waiting {
  std::size_t index;        // into outcomes_
  std::string output_name;  // the output's file name
  file_io::Replacement replacement;
};

ConversionBatch::ConversionBatch(std::size_t most_waiting)
    : most_waiting_(most_waiting == 0 ? 1 : most_waiting) {}

ConversionBatch::~ConversionBatch() { Finish(); }

// ASCII letters in either case count as the same: Windows names are
// compared that way, and a false match only places results a little early.
bool ConversionBatch::TouchesWaiting(const std::string& name,
                                     const std::string& output_name) const {
  for (const Waiting& waiting : waiting_) {
    if (ascii::EqualIgnoringCase(waiting.output_name, name) ||
        ascii::EqualIgnoringCase(waiting.output_name, output_name)) {
      return true;
    }
  }
  return false;
}

// Each waiting result holds file descriptors; when they run out, those
// held are given back and half as many wait from then on.
void ConversionBatch::LetFewerWait() {
  most_waiting_ = std::max<std::size_t>(1, waiting_.size() / 2);
  PlaceWaiting();
}

void ConversionBatch::Convert(const std::string& path, ConversionOptions options) {
  file_io::EntryAt entry;
  SkipReason opened = SkipReason::kNone;
  // Memory that runs out (a path string, a list that cannot grow) only
  // means that this file is skipped, and the batch goes on. Nothing else is
  // caught here: any other exception is a fault of the program, which ends
  // it with what the exception says rather than pass for a skip.
  try {
    // Files of one folder in a row, as in a drop, share its handle: the
    // folder is resolved once for all of them.
    const std::string folder_path = path::FolderOf(path);
    if (last_folder_ != nullptr && folder_path == last_folder_path_ &&
        path::NameStart(path) < path.size()) {
      entry.folder = last_folder_;
      entry.name = path::FileNameOf(path);
      entry.path = path;
    } else {
      opened = file_io::OpenFolderOf(path, entry);
      if (opened == SkipReason::kTooManyOpenFiles && !waiting_.empty()) {
        LetFewerWait();
        opened = file_io::OpenFolderOf(path, entry);
      }
      last_folder_ = opened == SkipReason::kNone ? entry.folder : nullptr;
      last_folder_path_ = folder_path;
    }
  } catch (const std::bad_alloc&) {
    opened = SkipReason::kOutOfMemory;
  }
  if (opened != SkipReason::kNone) {
    outcomes_.emplace_back();
    outcomes_.back().skipped = opened;
    return;
  }
  Add(entry, options);
}

void ConversionBatch::ConvertInFolder(std::shared_ptr<const file_io::File> folder,
                                      const std::string& folder_path,
                                      const std::string& name, ConversionOptions options) {
  std::string path;
  try {
    const bool ends_in_separator =
        !folder_path.empty() && path::kSeparators.find(folder_path.back()) != std::string::npos;
    path = ends_in_separator ? folder_path + name : folder_path + "/" + name;
  } catch (const std::bad_alloc&) {
    outcomes_.emplace_back();
    outcomes_.back().skipped = SkipReason::kOutOfMemory;
    return;
  }
  if (folder == nullptr) {
    Convert(path, options);
    return;
  }
  file_io::EntryAt entry;
  entry.folder = std::move(folder);
  entry.path = std::move(path);
  try {
    entry.name = name;
  } catch (const std::bad_alloc&) {
    outcomes_.emplace_back();
    outcomes_.back().skipped = SkipReason::kOutOfMemory;
    return;
  }
  Add(entry, options);
}

void ConversionBatch::Add(const file_io::EntryAt& entry, ConversionOptions options) {
  outcomes_.emplace_back();
  const std::size_t index = outcomes_.size() - 1;
  try {
    const file_io::EntryAt output = detail::OutputEntryFor(entry, options.overwrite);
    // A name that a waiting result will take: that result first, so that
    // the file is read, or written, as the earlier conversion left it.
    if (TouchesWaiting(entry.name, output.name)) PlaceWaiting();

    detail::PreparedConversion prepared;
    detail::PrepareConversion(entry, options, prepared);
    if (prepared.outcome.skipped == SkipReason::kTooManyOpenFiles && !waiting_.empty()) {
      prepared = detail::PreparedConversion();
      LetFewerWait();
      detail::PrepareConversion(entry, options, prepared);
    }
    if (!waiting_.empty()) {
      // Reached under another name, through a link: a file that only a
      // waiting result will bring, or one that a waiting result replaces.
      bool waited_for = prepared.outcome.skipped == SkipReason::kMissing;
      for (const Waiting& waiting : waiting_) {
        if (prepared.outcome.skipped == SkipReason::kNone &&
            file_io::WouldReplace(waiting.replacement, prepared.input)) {
          waited_for = true;
        }
      }
      if (waited_for) {
        prepared = detail::PreparedConversion();
        PlaceWaiting();
        detail::PrepareConversion(entry, options, prepared);
      }
    }
    outcomes_[index] = prepared.outcome;
    // Skipped, a dry run, or a file left as it was.
    if (prepared.replacement.state() == nullptr) return;
    waiting_.push_back(Waiting{index, output.name, std::move(prepared.replacement)});
  } catch (const std::bad_alloc&) {
    outcomes_[index] = ConversionOutcome();
    outcomes_[index].skipped = SkipReason::kOutOfMemory;
  }
  if (waiting_.size() >= most_waiting_) PlaceWaiting();
}

void ConversionBatch::Finish() { PlaceWaiting(); }

void ConversionBatch::PlaceWaiting() {
  if (waiting_.empty()) return;
  std::vector<file_io::Replacement*> batch;
  batch.reserve(waiting_.size());
  for (Waiting& waiting : waiting_) batch.push_back(&waiting.replacement);
  std::vector<SkipReason> results(batch.size(), SkipReason::kNone);

  // A result is put in place only once its content is on the device: then a
  // power loss too leaves the output old or new.
  file_io::FlushReplacements(batch.data(), batch.size(), results.data());
  // Those whose flush failed are dropped here, with their new files.
  for (std::size_t i = 0; i < batch.size(); ++i) {
    if (results[i] != SkipReason::kNone) *batch[i] = file_io::Replacement();
  }
  file_io::PlaceReplacements(batch.data(), batch.size(), results.data());
  for (std::size_t i = 0; i < waiting_.size(); ++i) {
    ConversionOutcome& outcome = outcomes_[waiting_[i].index];
    outcome.skipped = results[i];
    if (results[i] != SkipReason::kNone) {
      outcome.blocks_removed = 0;
      outcome.bytes_removed = 0;
    }
  }
  waiting_.clear();
}

}  // namespace pagewash
