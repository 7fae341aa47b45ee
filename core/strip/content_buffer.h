#pragma once

// The record every removal pass works on, below the strip and its kernels
// alike.

#include <cstdint>

namespace pagewash {

// The whole content of one file as raw bytes in one writable block.
// `length` counts the bytes at the start of the block that are content.
struct ContentBuffer {
  char* bytes;
  std::int32_t length;
};

}  // namespace pagewash
