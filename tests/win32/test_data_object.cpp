/*
 * Fakes the source side of a drag for the drop tests, offering a file list in global memory and
 * nothing else. CreateTestDataObject moves a TestData into a COM object that starts with one
 * reference. QueryGetData and GetData apply the same format check, and a successful GetData builds
 * a new block from the stored paths on every call. The fetch counter is shared by all objects made
 * here and is never reset, so a test should compare it before and after.
 */
#include "tests/win32/test_data_object.h"

#include <shlobj.h>

#include <cstring>
#include <utility>

namespace pagewash::testing {
namespace {

int g_fetch_count = 0;

bool IsFileListFormat(const FORMATETC* format) {
  // tymed is a set of bits, so a request that accepts several media still matches if TYMED_HGLOBAL
  // is among them.
  return format != nullptr && format->cfFormat == CF_HDROP &&
         format->dwAspect == DVASPECT_CONTENT && (format->tymed & TYMED_HGLOBAL) != 0;
}

// DROPFILES followed by the names, each NUL-terminated, and one more NUL.
HGLOBAL BuildDropFiles(const std::vector<std::wstring>& paths, bool wide) {
  std::string names;
  for (const std::wstring& path : paths) {
    if (wide) {
      // The extra unit copies the terminator behind c_str(). The length is in bytes: "ab" adds (2
      // + 1) * 2 = 6.
      names.append(reinterpret_cast<const char*>(path.c_str()),
                   (path.size() + 1) * sizeof(wchar_t));
    } else {
      for (wchar_t c : path) names += static_cast<char>(c);  // ASCII test names
      names += '\0';
    }
  }
  // The list ends with an empty name; with no names at all that is two NULs,
  // as DragQueryFile steps over the first before looking for the end.
  const std::size_t unit = wide ? sizeof(wchar_t) : 1;
  names.append((paths.empty() ? 2 : 1) * unit, '\0');

  // Zeroed memory leaves the header's drop point and fNC at zero, as only pFiles and fWide are set
  // below.
  const HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(DROPFILES) + names.size());
  if (block == nullptr) return nullptr;
  auto* header = static_cast<DROPFILES*>(GlobalLock(block));
  header->pFiles = sizeof(DROPFILES);
  header->fWide = wide;
  std::memcpy(reinterpret_cast<char*>(header) + sizeof(DROPFILES), names.data(), names.size());
  GlobalUnlock(block);
  return block;
}

class TestDataObject final : public IDataObject {
 public:
  explicit TestDataObject(TestData data) : data_(std::move(data)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDataObject)) {
      *object = static_cast<IDataObject*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is kept in a local because the member is gone after the delete.
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE GetData(FORMATETC* format, STGMEDIUM* medium) override {
    if (!data_.offers_file_list || !IsFileListFormat(format)) return DV_E_FORMATETC;
    // Counted before the chosen failure, so a fetch made to fail still counts, while a refused
    // format does not.
    ++g_fetch_count;
    if (data_.fails_fetch) return E_OUTOFMEMORY;
    const HGLOBAL block = BuildDropFiles(data_.paths, data_.wide);
    if (block == nullptr) return E_OUTOFMEMORY;
    medium->tymed = TYMED_HGLOBAL;
    medium->hGlobal = block;
    medium->pUnkForRelease = nullptr;  // ReleaseStgMedium frees the block
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* format) override {
    return data_.offers_file_list && IsFileListFormat(format) ? S_OK : DV_E_FORMATETC;
  }
  HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC*, FORMATETC* out) override {
    // COM asks for a null ptd even on failure, since a caller may try to free it.
    if (out != nullptr) out->ptd = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD, IEnumFORMATETC** out) override {
    *out = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override {
    return OLE_E_ADVISENOTSUPPORTED;
  }
  HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
  HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA** out) override {
    *out = nullptr;
    return OLE_E_ADVISENOTSUPPORTED;
  }

 private:
  // Private, so that the object can end only through Release.
  ~TestDataObject() = default;

  ULONG references_ = 1;
  TestData data_;
};

}  // namespace

IDataObject* CreateTestDataObject(TestData data) { return new TestDataObject(std::move(data)); }

int FileListFetchCount() { return g_fetch_count; }

}  // namespace pagewash::testing
