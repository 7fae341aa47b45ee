#include "core/files/mapped_input.h"

#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <mutex>

#include "core/files/linux/linux_util.h"
#include "core/strip/selected_blocks.h"

namespace pagewash {
namespace {

// The scan in progress on this thread, if any: where its mapping lies and
// where to go back to should a page of it be gone.
struct ScanGuard {
  sigjmp_buf back;
  const char* begin;
  const char* end;
};

thread_local ScanGuard* active_guard = nullptr;
struct sigaction earlier_action;

void OnBusError(int signal, siginfo_t* info, void* context) {
  ScanGuard* guard = active_guard;
  const char* at = static_cast<const char*>(info->si_addr);
  if (guard != nullptr && at >= guard->begin && at < guard->end) siglongjmp(guard->back, 1);
  // Not a page of a scanned mapping: what was there before decides.
  if ((earlier_action.sa_flags & SA_SIGINFO) != 0 && earlier_action.sa_sigaction != nullptr) {
    earlier_action.sa_sigaction(signal, info, context);
  } else if (earlier_action.sa_handler != SIG_DFL && earlier_action.sa_handler != SIG_IGN) {
    earlier_action.sa_handler(signal);
  } else {
    // The default action; on return the faulting access runs again and
    // raises the signal anew, which now ends the process as it would have.
    // (An ignored SIGBUS from a fault cannot be ignored either.)
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(SIGBUS, &fallback, nullptr);
  }
}

bool InstallBusHandler() {
  static std::once_flag once;
  static bool installed = false;
  std::call_once(once, [] {
    struct sigaction action {};
    action.sa_sigaction = OnBusError;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    installed = sigaction(SIGBUS, &action, &earlier_action) == 0;
  });
  return installed;
}

bool StampOf(int descriptor, ChangeStamp& stamp) {
  struct stat now;
  if (::fstat(descriptor, &now) != 0) return false;
  stamp.size = now.st_size;
  stamp.modified_ns = file_io::Nanoseconds(now.st_mtim);
  stamp.changed_ns = file_io::Nanoseconds(now.st_ctim);
  return true;
}

// Runs `scan` over the mapping with the guard set: false when a page of it
// was gone. Kept apart and free of objects with destructors, which the jump
// back would skip; the scans given here fill lists that belong to the
// caller, and nothing a scan itself holds needs releasing.
template <typename Scan>
bool GuardedScan(const MappedInput& mapped, const Scan& scan) {
  ScanGuard guard;
  guard.begin = mapped.bytes();
  guard.end = mapped.bytes() + mapped.size();
  if (sigsetjmp(guard.back, 1) != 0) {
    active_guard = nullptr;
    return false;
  }
  active_guard = &guard;
  scan();
  active_guard = nullptr;
  return true;
}

bool ScanOrBusError(const MappedInput& mapped, std::size_t most_ranges, KeptRanges& kept,
                    bool& complete) {
  return GuardedScan(mapped, [&] {
    complete = ResumeKeptRanges(mapped.bytes(), mapped.size(), most_ranges, kept);
  });
}

// The scan that chooses blocks.
bool SelectOrBusError(const MappedInput& mapped, const BlockSelection& selection,
                      KeptRanges& kept, std::vector<BlockSpan>* spans) {
  return GuardedScan(mapped, [&] {
    FindSelectedRanges(mapped.bytes(), mapped.size(), selection, kept, spans);
  });
}

// A huge page of the page cache can be mapped whole only at an address
// that lies as far into a huge page as its offset into the file: the
// mapping starts on a 2 MiB boundary. Reserves a little more address space
// than needed, puts the file at the first boundary in it and gives back the
// rest.
void* MapAligned(int descriptor, std::size_t size) {
  constexpr std::size_t kHugePage = std::size_t{2} << 20;
  void* reserved = ::mmap(nullptr, size + kHugePage, PROT_NONE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (reserved == MAP_FAILED) return ::mmap(nullptr, size, PROT_READ, MAP_SHARED, descriptor, 0);
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(reserved);
  const std::uintptr_t aligned = (start + kHugePage - 1) & ~std::uintptr_t{kHugePage - 1};
  void* at = ::mmap(reinterpret_cast<void*>(aligned), size, PROT_READ, MAP_SHARED | MAP_FIXED,
                    descriptor, 0);
  if (at == MAP_FAILED) {
    ::munmap(reserved, size + kHugePage);
    return MAP_FAILED;
  }
  if (aligned > start) ::munmap(reserved, aligned - start);
  const std::uintptr_t end = aligned + size;
  const std::uintptr_t reserved_end = start + size + kHugePage;
  if (reserved_end > end) ::munmap(reinterpret_cast<void*>(end), reserved_end - end);
  return at;
}

}  // namespace

void MappedInput::Unmap() {
  if (bytes_ == nullptr) return;
  ::munmap(const_cast<char*>(bytes_), size_);
  bytes_ = nullptr;
  size_ = 0;
}

bool MapInput(file_io::Input& input, MappedInput& mapped) {
  if (input.size < kMapFrom || !InstallBusHandler()) return false;
  const int descriptor = file_io::Descriptor(input.file);
  const std::size_t size = static_cast<std::size_t>(input.size);
  void* at = MapAligned(descriptor, size);
  // No mapping (no memory for it, a file system that has none): read it.
  if (at == MAP_FAILED) return false;
  ChangeStamp stamp;
  if (!StampOf(descriptor, stamp) || stamp.size != input.size) {
    ::munmap(at, size);  // changed already: the ordinary read says so
    return false;
  }
  // Only advice: the scan reads front to back once, and where the page
  // cache holds the file in huge pages they may be mapped whole, so that
  // the scan and the writes from the mapping do not miss the translation
  // cache at every 4 KiB.
  ::madvise(at, size, MADV_SEQUENTIAL);
  ::madvise(at, size, MADV_HUGEPAGE);
  mapped.Unmap();
  mapped.bytes_ = static_cast<const char*>(at);
  mapped.size_ = size;
  mapped.stamp = stamp;
  mapped.input = std::move(input);
  return true;
}

SkipReason FindKeptRangesInMapping(const MappedInput& mapped, std::size_t most_ranges,
                                   KeptRanges& kept, bool& complete) {
  complete = false;
  if (!ScanOrBusError(mapped, most_ranges, kept, complete)) return SkipReason::kChangedMeanwhile;
  return SkipReason::kNone;
}

SkipReason FindSelectedRangesInMapping(const MappedInput& mapped, const BlockSelection& selection,
                                       KeptRanges& kept, std::vector<BlockSpan>* spans) {
  if (!SelectOrBusError(mapped, selection, kept, spans)) return SkipReason::kChangedMeanwhile;
  return SkipReason::kNone;
}

bool UnchangedSinceMapped(const MappedInput& mapped) {
  const int descriptor = file_io::Descriptor(mapped.input.file);
  // The lease that OpenInput took, held since before the first byte was
  // read: broken, a program opened the file for writing meanwhile. It is
  // let go here, after the last byte. (Read into memory instead, the input
  // let it go at the end of that read, which checked it.)
  if (mapped.input.leased && mapped.IsMapped()) {
    const bool held = ::fcntl(descriptor, F_GETLEASE) == F_RDLCK;
    ::fcntl(descriptor, F_SETLEASE, F_UNLCK);
    if (!held) return false;
  }
  ChangeStamp now;
  if (!StampOf(descriptor, now)) return false;
  return now.size == mapped.stamp.size && now.modified_ns == mapped.stamp.modified_ns &&
         now.changed_ns == mapped.stamp.changed_ns;
}

}  // namespace pagewash
