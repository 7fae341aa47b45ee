#include "core/conversion_batch.h"

#include <algorithm>
#include <new>
#include <utility>

#include "core/text/ascii.h"
#include "core/conversion_steps.h"
#include "core/files/file_io.h"
#include "core/text/path.h"

namespace pagewash {

ConversionBatch::ConversionBatch(std::size_t most_waiting)
    : most_waiting_(most_waiting == 0 ? 1 : most_waiting) {}

ConversionBatch::~ConversionBatch() { Finish(); }

// ASCII letters in either case count as the same: Windows names are
// compared that way, and a false match only places results a little early.
bool ConversionBatch::TouchesWaiting(const std::string& name,
                                     const std::string& output_name) const {
  for (const std::vector<Waiting>* group : {&flushing_.waiting, &waiting_}) {
    for (const Waiting& waiting : *group) {
      if (ascii::EqualIgnoringCase(waiting.output_name, name) ||
          ascii::EqualIgnoringCase(waiting.output_name, output_name)) {
        return true;
      }
    }
  }
  return false;
}

bool ConversionBatch::WouldReplaceWaiting(const file_io::FileFacts& input) const {
  for (const std::vector<Waiting>* group : {&flushing_.waiting, &waiting_}) {
    for (const Waiting& waiting : *group) {
      if (file_io::WouldReplace(waiting.replacement, input)) return true;
    }
  }
  return false;
}

// Each waiting result holds file descriptors; when they run out, those
// held (by the results being flushed and those gathering alike) are given
// back and half as many wait from then on.
void ConversionBatch::LetFewerWait() {
  most_waiting_ = std::max<std::size_t>(1, WaitingInAll() / 2);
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
      if (opened == SkipReason::kTooManyOpenFiles && WaitingInAll() != 0) {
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
    path = path::Join(folder_path, name);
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
  // Results whose flush is done go into place first: as soon as may be,
  // and before this file could be one of theirs.
  PlaceFlushedIfDone();
  outcomes_.emplace_back();
  const std::size_t index = outcomes_.size() - 1;
  try {
    const file_io::EntryAt output = detail::OutputEntryFor(entry, options.overwrite);
    // A name that a waiting result will take: that result first, so that
    // the file is read, or written, as the earlier conversion left it.
    if (TouchesWaiting(entry.name, output.name)) PlaceWaiting();

    detail::PreparedConversion prepared;
    detail::PrepareConversion(entry, options, prepared);
    if (prepared.outcome.skipped == SkipReason::kTooManyOpenFiles && WaitingInAll() != 0) {
      prepared = detail::PreparedConversion();
      LetFewerWait();
      detail::PrepareConversion(entry, options, prepared);
    }
    if (WaitingInAll() != 0) {
      // Reached under another name, through a link: a file that only a
      // waiting result will bring, or one that a waiting result replaces.
      const bool waited_for =
          prepared.outcome.skipped == SkipReason::kMissing ||
          (prepared.outcome.skipped == SkipReason::kNone && WouldReplaceWaiting(prepared.input));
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
  // A group is half of what may wait: one is flushed while the next one
  // gathers, and it is handed over only once the one before is flushed, so
  // that no more than the bound wait. Where only one result may wait,
  // nothing could gather.
  if (waiting_.size() < std::max<std::size_t>(1, most_waiting_ / 2)) return;
  if (most_waiting_ >= 2) {
    FlushWaitingInBackground();
  } else {
    PlaceWaiting();
  }
}

void ConversionBatch::Finish() { PlaceWaiting(); }

void ConversionBatch::PlaceFlushedIfDone() {
  if (!flushing_.waiting.empty() && flusher_.Done()) PlaceFlushed();
}

void ConversionBatch::PlaceFlushed() {
  if (flushing_.waiting.empty()) return;
  flusher_.Wait();
  Place(flushing_);
}

// The group before goes into place first, once its flush is done: results
// are placed in the order they came. Its placing, with the flush of its
// folders, runs while this group is flushed.
void ConversionBatch::FlushWaitingInBackground() {
  flusher_.Wait();
  Group next;
  ReadyToFlush(waiting_, next);
  std::swap(flushing_, next);  // `next` now holds the group just flushed
  flusher_.Start(flushing_.batch.data(), flushing_.batch.size(), flushing_.results.data());
  if (!next.waiting.empty()) Place(next);
}

// Every waiting result into place: those gathering are flushed here while
// the flush of the group before them, if any, is still under way.
void ConversionBatch::PlaceWaiting() {
  if (waiting_.empty()) {
    PlaceFlushed();
    return;
  }
  Group gathered;
  ReadyToFlush(waiting_, gathered);
  file_io::FlushReplacements(gathered.batch.data(), gathered.batch.size(),
                             gathered.results.data());
  PlaceFlushed();
  Place(gathered);
}

// Memory that runs out here leaves the results where they were. The
// pointers stay good when the group is moved: a vector moved keeps its
// elements where they are.
void ConversionBatch::ReadyToFlush(std::vector<Waiting>& waiting, Group& group) {
  group.batch.reserve(waiting.size());
  group.results.reserve(waiting.size());
  group.waiting.swap(waiting);
  for (Waiting& one : group.waiting) group.batch.push_back(&one.replacement);
  group.results.assign(group.batch.size(), SkipReason::kNone);
}

void ConversionBatch::Place(Group& group) {
  std::vector<file_io::Replacement*>& batch = group.batch;
  std::vector<SkipReason>& results = group.results;
  // A result is put in place only once its content is on the device: then a
  // power loss too leaves the output old or new.
  // Those whose flush failed are dropped here, with their new files.
  for (std::size_t i = 0; i < batch.size(); ++i) {
    if (results[i] != SkipReason::kNone) *batch[i] = file_io::Replacement();
  }
  file_io::PlaceReplacements(batch.data(), batch.size(), results.data());
  for (std::size_t i = 0; i < group.waiting.size(); ++i) {
    ConversionOutcome& outcome = outcomes_[group.waiting[i].index];
    outcome.skipped = results[i];
    if (results[i] != SkipReason::kNone) {
      outcome.blocks_removed = 0;
      outcome.bytes_removed = 0;
    }
  }
  group.waiting.clear();
  group.batch.clear();
  group.results.clear();
}

}  // namespace pagewash
