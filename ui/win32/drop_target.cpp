#include "ui/win32/drop_target.h"

#include <cstring>
#include <new>
#include <utility>

#include "ui/drop_intake.h"
#include "ui/win32/scoped_win.h"

namespace pagewash::win32 {
namespace {

FORMATETC FileListFormat() {
  return FORMATETC{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
}

bool OffersFileList(IDataObject* data) {
  FORMATETC format = FileListFormat();
  return data != nullptr && data->QueryGetData(&format) == S_OK;
}

PermittedEffects PermittedOf(DWORD effects) {
  return PermittedEffects{(effects & DROPEFFECT_COPY) != 0};
}

DWORD EffectBits(DropEffect effect) {
  return effect == DropEffect::kCopy ? DROPEFFECT_COPY : DROPEFFECT_NONE;
}

// A copy of the dragged file list in memory of our own, or null when it
// cannot be fetched or copied. The source's medium is released before
// returning: the data object is only valid until Drop returns.
HGLOBAL CopyFileList(IDataObject* data) {
  FORMATETC format = FileListFormat();
  StgMediumScope medium;
  if (data == nullptr || FAILED(data->GetData(&format, medium.out()))) return nullptr;
  if (medium.get().tymed != TYMED_HGLOBAL || medium.get().hGlobal == nullptr) return nullptr;

  const SIZE_T size = GlobalSize(medium.get().hGlobal);
  if (size == 0) return nullptr;
  // Two spare zero characters: DragQueryFile reads names up to a double NUL,
  // and one missing from the source's block then still ends in ours.
  OwnedGlobal copy(GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size + 2 * sizeof(WCHAR)));
  if (copy.get() == nullptr) return nullptr;
  {
    GlobalLockScope source(medium.get().hGlobal);
    GlobalLockScope target(copy.get());
    if (source.get() == nullptr || target.get() == nullptr) return nullptr;
    std::memcpy(target.get(), source.get(), size);
  }
  return copy.Release();
}

// COM forces a class here; every decision is left to the intake's functions.
class DropTarget final : public IDropTarget {
 public:
  explicit DropTarget(HWND window) : window_(window) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDropTarget)) {
      *object = static_cast<IDropTarget*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&references_); }
  ULONG STDMETHODCALLTYPE Release() override {
    const LONG left = InterlockedDecrement(&references_);
    if (left == 0) delete this;
    return left;
  }

  // The effect is reported through *effect; the result is S_OK throughout,
  // as DoDragDrop reads nothing else from a target that works.
  HRESULT STDMETHODCALLTYPE DragEnter(IDataObject* data, DWORD, POINTL,
                                      DWORD* effect) override {
    if (effect == nullptr) return S_OK;
    accepted_ = AcceptsDrag(OffersFileList(data), PermittedOf(*effect));
    *effect = EffectBits(DropEffectFor(accepted_, PermittedOf(*effect)));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DragOver(DWORD, POINTL, DWORD* effect) override {
    if (effect != nullptr) *effect = EffectBits(DropEffectFor(accepted_, PermittedOf(*effect)));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DragLeave() override {
    accepted_ = false;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Drop(IDataObject* data, DWORD, POINTL,
                                 DWORD* effect) override {
    const bool accepted = std::exchange(accepted_, false);
    if (effect == nullptr) return S_OK;
    *effect = EffectBits(DropEffectFor(accepted, PermittedOf(*effect)));
    if (*effect == DROPEFFECT_NONE) return S_OK;
    // The files are converted later, from the event loop: the drag source
    // is held up only for this copy.
    OwnedGlobal copy(CopyFileList(data));
    if (copy.get() == nullptr ||
        !PostMessageA(window_, kDropMessage, 0, reinterpret_cast<LPARAM>(copy.get()))) {
      *effect = DROPEFFECT_NONE;
      return S_OK;
    }
    copy.Release();
    return S_OK;
  }

 private:
  ~DropTarget() = default;

  LONG references_ = 1;
  HWND window_;
  bool accepted_ = false;
};

}  // namespace

IDropTarget* CreateDropTarget(HWND window) {
  return new (std::nothrow) DropTarget(window);
}

}  // namespace pagewash::win32
