#pragma once

// A minimal IDataObject for driving the drop target without a real drag: it
// serves CF_HDROP built from a list of paths, or fails in chosen ways.

#include <windows.h>
#include <ole2.h>

#include <string>
#include <vector>

namespace pagewash::testing {

struct TestData {
  std::vector<std::wstring> paths;
  bool offers_file_list = true;  // false: like dragged text
  bool fails_fetch = false;      // QueryGetData says yes, GetData fails
  bool wide = true;              // DROPFILES with UTF-16 names (as Explorer sends)
};

// One reference held by the caller.
IDataObject* CreateTestDataObject(TestData data);

// How often GetData was asked for the file list of objects made here.
int FileListFetchCount();

}  // namespace pagewash::testing
