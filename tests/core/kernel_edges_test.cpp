// The kernels at the edges the others do not reach: which one the
// dispatcher picks on this processor, and content that ends exactly where
// readable memory ends, so that a read of even one byte past the length
// faults in an ordinary build, not only under AddressSanitizer.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/strip/kept_ranges.h"
#include "core/strip/strip.h"
#include "core/strip/strip_kernels.h"

#if defined(__x86_64__) || defined(_M_X64)
#include <cpuid.h>
#define PAGEWASH_X86_64 1
#endif

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace pagewash::detail {
namespace {

#if defined(PAGEWASH_X86_64)
// Asked of the processor itself: AVX2 in leaf 7, and the operating system
// saving the vector registers (OSXSAVE, then XMM and YMM state in XCR0).
bool ProcessorAndSystemRunAvx2() {
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d) || (c & (1u << 27)) == 0) return false;
  unsigned xcr0_low, xcr0_high;
  __asm__ volatile("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
  if ((xcr0_low & 0x6u) != 0x6u) return false;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  return (b & (1u << 5)) != 0;
}

TEST(KernelSelection, Sse2IsAlwaysThereAndAvx2WhereTheProcessorHasIt) {
  const StripKernel* sse2 = Sse2Kernel();
  ASSERT_NE(sse2, nullptr) << "SSE2 is part of x86-64";
  EXPECT_STREQ(sse2->name, "sse2");
  const bool avx2 = ProcessorAndSystemRunAvx2();
  if (avx2) {
    ASSERT_NE(Avx2Kernel(), nullptr);
    EXPECT_STREQ(Avx2Kernel()->name, "avx2");
    EXPECT_EQ(&FastestKernel(), Avx2Kernel());
    ASSERT_NE(Avx2RangeKernel(), nullptr);
    EXPECT_STREQ(Avx2RangeKernel()->name, "avx2");
  } else {
    EXPECT_EQ(Avx2Kernel(), nullptr);
    EXPECT_EQ(&FastestKernel(), sse2);
    EXPECT_EQ(Avx2RangeKernel(), nullptr);
  }
  ASSERT_NE(Sse2RangeKernel(), nullptr);
}
#endif

std::vector<const StripKernel*> EveryKernel() {
  std::vector<const StripKernel*> kernels = {&ScalarKernel()};
  if (const StripKernel* sse2 = Sse2Kernel()) kernels.push_back(sse2);
  if (const StripKernel* avx2 = Avx2Kernel()) kernels.push_back(avx2);
  return kernels;
}

std::vector<const RangeKernel*> EveryRangeKernel() {
  std::vector<const RangeKernel*> kernels = {&ScalarRangeKernel()};
  if (const RangeKernel* sse2 = Sse2RangeKernel()) kernels.push_back(sse2);
  if (const RangeKernel* avx2 = Avx2RangeKernel()) kernels.push_back(avx2);
  return kernels;
}

// Readable pages followed by one page that may not be touched at all.
class GuardedPages {
 public:
  explicit GuardedPages(std::size_t readable_pages) {
#ifdef _WIN32
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    page_ = info.dwPageSize;
    base_ = static_cast<char*>(VirtualAlloc(nullptr, (readable_pages + 1) * page_,
                                            MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    DWORD old;
    if (base_ != nullptr &&
        !VirtualProtect(base_ + readable_pages * page_, page_, PAGE_NOACCESS, &old)) {
      VirtualFree(base_, 0, MEM_RELEASE);
      base_ = nullptr;
    }
#else
    page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    void* mapped = mmap(nullptr, (readable_pages + 1) * page_, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    base_ = mapped == MAP_FAILED ? nullptr : static_cast<char*>(mapped);
    if (base_ != nullptr &&
        mprotect(base_ + readable_pages * page_, page_, PROT_NONE) != 0) {
      munmap(base_, (readable_pages + 1) * page_);
      base_ = nullptr;
    }
#endif
    size_ = (readable_pages + 1) * page_;
    end_ = base_ == nullptr ? nullptr : base_ + readable_pages * page_;
  }
  ~GuardedPages() {
    if (base_ == nullptr) return;
#ifdef _WIN32
    VirtualFree(base_, 0, MEM_RELEASE);
#else
    munmap(base_, size_);
#endif
  }
  GuardedPages(const GuardedPages&) = delete;
  GuardedPages& operator=(const GuardedPages&) = delete;

  // The last readable byte is end()[-1].
  char* end() const { return end_; }
  std::size_t readable() const { return size_ - page_; }

 private:
  std::size_t page_ = 0;
  std::size_t size_ = 0;
  char* base_ = nullptr;
  char* end_ = nullptr;
};

// Which case is running, for the log, also when a read hits the guard page.
char running[160] = "";

#ifndef _WIN32
void SayWhichCase(int) {
  const char prefix[] = "read past the end of the content in: ";
  (void)!write(2, prefix, sizeof prefix - 1);
  (void)!write(2, running, std::strlen(running));
  (void)!write(2, "\n", 1);
  _exit(1);
}
#endif

// Content of `length` bytes shaped so that the kernels' last steps have
// to look at tags, or at pieces of tags, right up to the end.
std::string Shaped(int shape, std::size_t length, std::mt19937& random) {
  static const char* const kPieces[] = {"<script>", "</script>", "<", "</", "<s",
                                        "</s", "<sc", "<scr", "</scrip", "</script",
                                        "<scrip", "x", "xxxxxxxxxxxx", "<SCRIPT ", "</SCRIPT>"};
  std::string text;
  switch (shape) {
    case 0:  // text only
      text.assign(length, 'x');
      break;
    case 1:  // one block open from the start, "</s" everywhere after it
      text = "<script>";
      while (text.size() < length) text += "</s";
      break;
    case 2:  // "<sc" everywhere: every step passes the first test
      while (text.size() < length) text += "<sc";
      break;
    case 3:  // whole blocks back to back, cut off anywhere
      while (text.size() < length) text += "<script></script>";
      break;
    default:  // pieces at random
      while (text.size() < length) {
        text += kPieces[std::uniform_int_distribution<std::size_t>(
            0, sizeof kPieces / sizeof kPieces[0] - 1)(random)];
      }
      break;
  }
  text.resize(length);
  // The last bytes are a piece of a tag, so that the tail is looked at.
  static const char* const kEndings[] = {"", "<", "</", "<s", "</s", "<scrip", "</script"};
  const std::string ending = kEndings[length % (sizeof kEndings / sizeof kEndings[0])];
  if (ending.size() <= length) text.replace(length - ending.size(), ending.size(), ending);
  return text;
}

TEST(KernelBounds, NoKernelReadsPastTheLastByteOfTheContent) {
  GuardedPages pages(3);
  ASSERT_NE(pages.end(), nullptr) << "no guarded pages to be had";
#ifndef _WIN32
  struct sigaction on_fault {};
  on_fault.sa_handler = SayWhichCase;
  struct sigaction old_segv {}, old_bus {};
  sigaction(SIGSEGV, &on_fault, &old_segv);
  sigaction(SIGBUS, &on_fault, &old_bus);
#endif
  std::vector<std::size_t> lengths;
  for (std::size_t length = 0; length <= 520; ++length) lengths.push_back(length);
  for (std::size_t length = 4096 - 80; length <= 4096 + 80; ++length) lengths.push_back(length);
  lengths.push_back(pages.readable());

  std::mt19937 random(20261222);
  for (const StripKernel* kernel : EveryKernel()) {
    for (int shape = 0; shape < 6; ++shape) {
      for (const std::size_t length : lengths) {
        const std::string content = Shaped(shape, length, random);
        std::snprintf(running, sizeof running, "kernel %s, shape %d, %zu bytes", kernel->name,
                      shape, length);
        // What the scalar kernel makes of the same bytes in ordinary memory.
        std::string expected = content;
        ContentBuffer plain{expected.data(), static_cast<std::int32_t>(expected.size())};
        std::int64_t expected_blocks = 0;
        expected.resize(static_cast<std::size_t>(
            StripScriptBlocksWith(plain, ScalarKernel(), &expected_blocks)));

        char* start = pages.end() - length;
        std::memcpy(start, content.data(), length);
        ContentBuffer guarded{start, static_cast<std::int32_t>(length)};
        std::int64_t blocks = 0;
        const std::int32_t new_length = StripScriptBlocksWith(guarded, *kernel, &blocks);
        ASSERT_EQ(std::string(start, static_cast<std::size_t>(new_length)), expected) << running;
        ASSERT_EQ(blocks, expected_blocks) << running;
      }
    }
  }
  // The kept ranges' searches, over the same shapes, read only.
  for (const RangeKernel* kernel : EveryRangeKernel()) {
    for (int shape = 0; shape < 6; ++shape) {
      for (const std::size_t length : lengths) {
        const std::string content = Shaped(shape, length, random);
        std::snprintf(running, sizeof running, "range kernel %s, shape %d, %zu bytes",
                      kernel->name, shape, length);
        KeptRanges expected;
        ASSERT_TRUE(FindKeptRangesWith(ScalarRangeKernel(), content.data(), length, SIZE_MAX, expected));
        char* start = pages.end() - length;
        std::memcpy(start, content.data(), length);
        KeptRanges kept;
        ASSERT_TRUE(FindKeptRangesWith(*kernel, start, length, SIZE_MAX, kept)) << running;
        ASSERT_EQ(kept.ranges.size(), expected.ranges.size()) << running;
        for (std::size_t r = 0; r < kept.ranges.size(); ++r) {
          ASSERT_EQ(kept.ranges[r].offset, expected.ranges[r].offset) << running;
          ASSERT_EQ(kept.ranges[r].size, expected.ranges[r].size) << running;
        }
        ASSERT_EQ(kept.blocks_removed, expected.blocks_removed) << running;
      }
    }
  }
#ifndef _WIN32
  sigaction(SIGSEGV, &old_segv, nullptr);
  sigaction(SIGBUS, &old_bus, nullptr);
#endif
}

}  // namespace
}  // namespace pagewash::detail
