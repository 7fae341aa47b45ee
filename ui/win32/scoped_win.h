#pragma once

// One small owner per kind of Win32 handle that the toolkit holds for a while.

#include <windows.h>
#include <ole2.h>

#include <utility>

namespace pagewash::win32 {

// Holds one reference to a COM object and releases it.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  // Takes over a reference the caller already holds.
  explicit ComPtr(T* owned) : p_(owned) {}
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ~ComPtr() {
    if (p_ != nullptr) p_->Release();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }

 private:
  T* p_ = nullptr;
};

// A block of global memory that is ours until it is handed on with Release.
// Moved, never copied: exactly one owner frees each block.
class OwnedGlobal {
 public:
  OwnedGlobal() = default;
  explicit OwnedGlobal(HGLOBAL block) : block_(block) {}
  OwnedGlobal(OwnedGlobal&& other) noexcept : block_(other.Release()) {}
  OwnedGlobal& operator=(OwnedGlobal&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  OwnedGlobal(const OwnedGlobal&) = delete;
  OwnedGlobal& operator=(const OwnedGlobal&) = delete;
  ~OwnedGlobal() { Reset(nullptr); }
  HGLOBAL get() const { return block_; }
  HGLOBAL Release() { return std::exchange(block_, nullptr); }
  void Reset(HGLOBAL block) {
    if (block_ != nullptr) GlobalFree(block_);
    block_ = block;
  }

 private:
  HGLOBAL block_ = nullptr;
};

// A font of our own, deleted when replaced or at the end of its owner.
class OwnedFont {
 public:
  OwnedFont() = default;
  OwnedFont(const OwnedFont&) = delete;
  OwnedFont& operator=(const OwnedFont&) = delete;
  ~OwnedFont() { Reset(nullptr); }
  HFONT get() const { return font_; }
  void Reset(HFONT font) {
    if (font_ != nullptr) DeleteObject(font_);
    font_ = font;
  }

 private:
  HFONT font_ = nullptr;
};

// GlobalLock for one scope; get() is null when the block could not be locked.
class GlobalLockScope {
 public:
  explicit GlobalLockScope(HGLOBAL block)
      : block_(block), data_(block != nullptr ? GlobalLock(block) : nullptr) {}
  GlobalLockScope(const GlobalLockScope&) = delete;
  GlobalLockScope& operator=(const GlobalLockScope&) = delete;
  ~GlobalLockScope() {
    if (data_ != nullptr) GlobalUnlock(block_);
  }
  void* get() const { return data_; }

 private:
  HGLOBAL block_;
  void* data_;
};

// A storage medium filled by IDataObject::GetData; the data object's rules
// for freeing it are in the medium itself, so only ReleaseStgMedium frees it.
class StgMediumScope {
 public:
  StgMediumScope() = default;
  StgMediumScope(const StgMediumScope&) = delete;
  StgMediumScope& operator=(const StgMediumScope&) = delete;
  ~StgMediumScope() {
    if (medium_.tymed != TYMED_NULL) ReleaseStgMedium(&medium_);
  }
  STGMEDIUM* out() { return &medium_; }
  const STGMEDIUM& get() const { return medium_; }

 private:
  STGMEDIUM medium_{};
};

// OleInitialize on this thread, undone only when it succeeded.
class OleInitialisation {
 public:
  OleInitialisation() : result_(OleInitialize(nullptr)) {}
  OleInitialisation(const OleInitialisation&) = delete;
  OleInitialisation& operator=(const OleInitialisation&) = delete;
  ~OleInitialisation() {
    if (SUCCEEDED(result_)) OleUninitialize();
  }
  bool ok() const { return SUCCEEDED(result_); }

 private:
  HRESULT result_;
};

}  // namespace pagewash::win32
