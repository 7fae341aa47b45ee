#include "core/conversion_batch.h"

#include <utility>

#include "core/conversion_steps.h"
#include "core/file_io.h"

namespace pagewash {
namespace {

// ASCII letters in either case count as the same: Windows names are
// compared that way, and a false match only places results a little early.
bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (static_cast<unsigned>(x - 'A') < 26u) x = static_cast<unsigned char>(x + 0x20);
    if (static_cast<unsigned>(y - 'A') < 26u) y = static_cast<unsigned char>(y + 0x20);
    if (x != y) return false;
  }
  return true;
}

}  // namespace

struct ConversionBatch::Waiting {
  std::size_t index;        // into outcomes_
  std::string output_name;  // the output's file name
  file_io::Replacement replacement;
};

ConversionBatch::ConversionBatch(std::size_t most_waiting)
    : most_waiting_(most_waiting == 0 ? 1 : most_waiting) {}

ConversionBatch::~ConversionBatch() { Finish(); }

bool ConversionBatch::TouchesWaiting(const std::string& path,
                                     const std::string& output_path) const {
  const std::string name = detail::FileNameOf(path);
  const std::string output_name = detail::FileNameOf(output_path);
  for (const Waiting& waiting : waiting_) {
    if (SameName(waiting.output_name, name) || SameName(waiting.output_name, output_name)) {
      return true;
    }
  }
  return false;
}

void ConversionBatch::Convert(const std::string& path, ConversionOptions options) {
  outcomes_.emplace_back();
  const std::size_t index = outcomes_.size() - 1;
  // A conversion never throws: a path string that cannot be allocated only
  // means that this file is skipped, and the batch goes on.
  try {
    const std::string output_path = OutputPathFor(path, options.overwrite);
    // A name that a waiting result will take: that result first, so that
    // the file is read, or written, as the earlier conversion left it.
    if (TouchesWaiting(path, output_path)) PlaceWaiting();

    detail::PreparedConversion prepared;
    detail::PrepareConversion(path, options, prepared);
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
        detail::PrepareConversion(path, options, prepared);
      }
    }
    outcomes_[index] = prepared.outcome;
    if (prepared.replacement.state() == nullptr) return;  // skipped, or a dry run
    waiting_.push_back(
        Waiting{index, detail::FileNameOf(output_path), std::move(prepared.replacement)});
  } catch (...) {
    outcomes_[index] = ConversionOutcome();
    outcomes_[index].skipped = SkipReason::kOutOfMemory;
  }
  if (waiting_.size() >= most_waiting_) PlaceWaiting();
}

void ConversionBatch::ConvertInFolder(std::shared_ptr<const file_io::File> folder,
                                      const std::string& folder_path,
                                      const std::string& name, ConversionOptions options) {
  // FIXME(files): resolve relative to `folder`; until then by path.
  (void)folder;
  const bool ends_in_slash = !folder_path.empty() && folder_path.back() == '/';
  Convert(ends_in_slash ? folder_path + name : folder_path + "/" + name, options);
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
