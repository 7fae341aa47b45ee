// Writing the new content: one run of bytes, or the kept ranges of a
// mapped input gathered into few writev requests; then each new file's own
// flush, all of a batch's submitted at once.

#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "core/files/file_io.h"
#include "core/files/layer_seam.h"
#include "core/files/linux/flush_linux.h"
#include "core/files/linux/linux_util.h"
#include "core/files/linux/paths.h"
#include "core/files/linux/posix_failure.h"
#include "core/files/linux/replacement_state_linux.h"
#include "core/strip/kept_ranges.h"

namespace pagewash::file_io {

namespace {

// The most pieces one writev takes (IOV_MAX on Linux).
constexpr std::size_t kMostPieces = 1024;

}  // namespace

SkipReason WriteReplacement(Replacement& replacement, const char* bytes, std::size_t count) {
  ReplacementState* state = replacement.state();
  if (state == nullptr) return SkipReason::kWriteFailed;
  std::size_t done = 0;
  while (done < count) {
    const std::size_t request = seam::WritableNow(std::min(count - done, kLargestRequest));
    if (request == 0) return SkipReason::kDiskFull;  // an injected full disk
    const ssize_t put = ::write(Descriptor(state->file), bytes + done, request);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) return WriteFailure(errno);
    if (put == 0) return SkipReason::kDiskFull;
    seam::CountWritten(static_cast<std::size_t>(put));
    done += static_cast<std::size_t>(put);
  }
  return SkipReason::kNone;
}

SkipReason FlushReplacement(Replacement& replacement) {
  ReplacementState* state = replacement.state();
  if (state == nullptr) return SkipReason::kWriteFailed;
  // A deferred write error (a full disk on delayed allocation) shows here.
  const int file = Descriptor(state->file);
  int error = 0;
  FlushEach(&file, 1, &error);
  return error == 0 ? SkipReason::kNone : WriteFailure(error);
}

void FlushReplacements(Replacement* const* batch, std::size_t count,
                       SkipReason* results) {
  // Each new file's own flush, all of them submitted at once: it waits for
  // these files' data only, never for another program's, and reaches the
  // device (or a FUSE or network file system's server) for each file, with
  // its own result.
  std::vector<int> files(count, -1);
  std::vector<int> errors(count, 0);
  for (std::size_t i = 0; i < count; ++i) {
    if (const ReplacementState* state = batch[i]->state()) files[i] = Descriptor(state->file);
  }
  FlushEach(files.data(), count, errors.data());
  for (std::size_t i = 0; i < count; ++i) {
    if (files[i] < 0) {
      results[i] = SkipReason::kWriteFailed;  // nothing was written
    } else {
      results[i] = errors[i] == 0 ? SkipReason::kNone : WriteFailure(errors[i]);
    }
  }
}

SkipReason WriteReplacementRanges(Replacement& replacement, const char* base,
                                  const KeptRange* ranges, std::size_t count) {
  ReplacementState* state = replacement.state();
  if (state == nullptr) return SkipReason::kWriteFailed;
  std::size_t range = 0;  // the first range not yet written whole
  std::size_t into = 0;   // bytes of it already written
  while (range < count) {
    // As many ranges as one request takes, within the largest request.
    struct iovec pieces[kMostPieces];
    std::size_t pieces_used = 0;
    std::size_t request = 0;
    for (std::size_t r = range; r < count && pieces_used < kMostPieces; ++r) {
      const std::size_t skip = r == range ? into : 0;
      const std::size_t size = std::min(ranges[r].size - skip, kLargestRequest - request);
      pieces[pieces_used].iov_base = const_cast<char*>(base + ranges[r].offset + skip);
      pieces[pieces_used].iov_len = size;
      ++pieces_used;
      request += size;
      if (request == kLargestRequest) break;
    }
    // An injected full disk lets only part of the request through.
    const std::size_t allowed = seam::WritableNow(request);
    if (allowed == 0) return SkipReason::kDiskFull;
    for (std::size_t i = 0, left = allowed; i < pieces_used; ++i) {
      pieces[i].iov_len = std::min(pieces[i].iov_len, left);
      left -= pieces[i].iov_len;
      if (left == 0) pieces_used = i + 1;
    }
    const ssize_t put = ::writev(Descriptor(state->file), pieces, static_cast<int>(pieces_used));
    if (put < 0 && errno == EINTR) continue;
    // EFAULT too: a page of a mapped input that vanished as the file shrank.
    if (put < 0) return WriteFailure(errno);
    if (put == 0) return SkipReason::kDiskFull;
    seam::CountWritten(static_cast<std::size_t>(put));
    for (std::size_t left = static_cast<std::size_t>(put); left > 0;) {
      const std::size_t rest = ranges[range].size - into;
      if (left < rest) {
        into += left;
        left = 0;
      } else {
        left -= rest;
        ++range;
        into = 0;
      }
    }
  }
  return SkipReason::kNone;
}

}  // namespace pagewash::file_io
