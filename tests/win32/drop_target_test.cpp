// The window's drop target driven in-process with a data object of our own:
// the real OLE drag loop cannot offer move-only sources under Wine, and a
// failing fetch cannot be made with a real drag at all.

#include <gtest/gtest.h>

#include <windows.h>
#include <ole2.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/win32/event_drain.h"
#include "tests/win32/test_data_object.h"
#include "ui/toolkit.h"
#include "ui/win32/drop_target.h"
#include "ui/win32/scoped_win.h"

namespace pagewash {
namespace {

using testing::CreateTestDataObject;
using testing::DrainEvents;
using testing::FileListFetchCount;
using testing::TestData;
using win32::ComPtr;

constexpr DWORD kAllEffects = DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK;

const std::vector<std::wstring> kThreePaths{L"C:\\web\\a.html", L"C:\\web\\b.htm",
                                            L"D:\\c.html"};
// The text expected for kThreePaths: 8-bit, one line feed between paths and none after the last.
const char kThreePathList[] = "C:\\web\\a.html\nC:\\web\\b.htm\nD:\\c.html";

// What the source sees at each step of one drag, and what reached the queue.
struct Outcome {
  // Each of the three effects goes into its call as what the source permits and comes back as what
  // the target chose.
  DWORD on_enter;
  DWORD on_over;
  DWORD on_drop;
  int fetches;
  testing::DrainedEvents events;
};

// One window for the whole suite: under Wine without a window manager each
// window takes two seconds to go away.
class DropTargetTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // If the toolkit does not start, window_ stays null and the assertion in SetUp fails each test
    // instead of letting it run without a window.
    if (toolkit::InitToolkit()) {
      window_ = reinterpret_cast<HWND>(toolkit::OpenWindow("drop target test", 400, 400));
    }
  }
  static void TearDownTestSuite() {
    toolkit::ReleaseToolkit();
    window_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(window_, nullptr);
    // A new target for each test, so that the acceptance remembered from one drag cannot reach the
    // next. The window and its queue are shared, which is why the queue is drained below.
    target_ = win32::CreateDropTarget(window_);
    ASSERT_NE(target_, nullptr);
    DrainEvents();  // whatever the window or an earlier test left queued
  }
  void TearDown() override {
    // TearDown also runs after a failed assertion in SetUp, when there may be no target to
    // release.
    if (target_ != nullptr) target_->Release();
  }

  // Enter, one movement and the drop, each offered `permitted` by the source.
  Outcome DragAndDrop(TestData data, DWORD permitted, DWORD keys = MK_LBUTTON) {
    ComPtr<IDataObject> object(CreateTestDataObject(std::move(data)));
    // The counter runs on across drags, so only the difference belongs to this one.
    const int fetches_before = FileListFetchCount();
    const POINTL at{200, 100};
    // Every step gets a variable of its own. With a shared one, DragOver would be offered the
    // answer of DragEnter instead of what the source permits.
    Outcome outcome{permitted, permitted, permitted, 0, {}};
    EXPECT_EQ(target_->DragEnter(object.get(), keys, at, &outcome.on_enter), S_OK);
    EXPECT_EQ(target_->DragOver(keys, at, &outcome.on_over), S_OK);
    EXPECT_EQ(target_->Drop(object.get(), keys, at, &outcome.on_drop), S_OK);
    outcome.fetches = FileListFetchCount() - fetches_before;
    // Drained only after Drop has returned, as the drop reaches the window as a queued event and
    // not as a direct call.
    outcome.events = DrainEvents();
    return outcome;
  }

  static HWND window_;
  IDropTarget* target_ = nullptr;
};

HWND DropTargetTest::window_ = nullptr;

TEST_F(DropTargetTest, AcceptsFileListsFromSourcesThatPermitCopyAlwaysAsCopy) {
  struct Case {
    const char* why;
    bool offers_file_list;
    DWORD permitted;
    DWORD keys;
    DWORD expected;
  };
  // The keys vary while the expected effect does not: Shift, Ctrl and Alt would ask for another
  // effect elsewhere, but here only the file list and the copy permission count. Where several
  // effects are permitted, the answer is copy alone, not a combination.
  const Case cases[] = {
      {"file list, copy permitted", true, DROPEFFECT_COPY, MK_LBUTTON, DROPEFFECT_COPY},
      {"copy, move and link permitted", true, kAllEffects, MK_LBUTTON, DROPEFFECT_COPY},
      {"Shift, which asks for move", true, kAllEffects, MK_LBUTTON | MK_SHIFT, DROPEFFECT_COPY},
      {"Ctrl", true, kAllEffects, MK_LBUTTON | MK_CONTROL, DROPEFFECT_COPY},
      {"Ctrl+Shift, which asks for link", true, kAllEffects,
       MK_LBUTTON | MK_CONTROL | MK_SHIFT, DROPEFFECT_COPY},
      {"Alt, which asks for link", true, kAllEffects, MK_LBUTTON | MK_ALT, DROPEFFECT_COPY},
      {"right button drag", true, kAllEffects, MK_RBUTTON, DROPEFFECT_COPY},
      {"text, no file list", false, kAllEffects, MK_LBUTTON, DROPEFFECT_NONE},
      {"source permits move only", true, DROPEFFECT_MOVE, MK_LBUTTON, DROPEFFECT_NONE},
      {"source permits link only", true, DROPEFFECT_LINK, MK_LBUTTON, DROPEFFECT_NONE},
      {"move and link but no copy", true, DROPEFFECT_MOVE | DROPEFFECT_LINK, MK_LBUTTON,
       DROPEFFECT_NONE},
      {"source permits nothing", true, DROPEFFECT_NONE, MK_LBUTTON, DROPEFFECT_NONE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    TestData data;
    data.paths = kThreePaths;
    data.offers_file_list = c.offers_file_list;
    const Outcome outcome = DragAndDrop(data, c.permitted, c.keys);
    EXPECT_EQ(outcome.on_enter, c.expected);
    EXPECT_EQ(outcome.on_over, c.expected);
    EXPECT_EQ(outcome.on_drop, c.expected);
    EXPECT_EQ(outcome.events.closes, 0);
    if (c.expected == DROPEFFECT_COPY) {
      // One fetch for the whole drag: entering and moving decide without fetching the list, and
      // only the drop takes the data.
      EXPECT_EQ(outcome.fetches, 1);
      EXPECT_EQ(outcome.events.drop_lists, std::vector<std::string>{kThreePathList});
    } else {
      // A refused drop is not even fetched.
      EXPECT_EQ(outcome.fetches, 0);
      EXPECT_TRUE(outcome.events.drop_lists.empty());
    }
  }
}

TEST_F(DropTargetTest, OneDropGivesOneEventWithItsPathsInOrder) {
  // The test program carries the program's manifest, so the 8-bit code page
  // is UTF-8 and a name outside the old code pages comes through whole.
  ASSERT_EQ(GetACP(), static_cast<UINT>(CP_UTF8));
  struct Case {
    const char* why;
    std::vector<std::wstring> paths;
    bool wide;
    std::string expected;
  };
  // The paths go in as UTF-16 and are expected as UTF-8: U+65E5 becomes the bytes E6 97 A5 and
  // U+672C becomes E6 9C AC.
  const Case cases[] = {
      {"one file: no line feed", {L"C:\\web\\page.html"}, true, "C:\\web\\page.html"},
      {"three files in drop order", kThreePaths, true, kThreePathList},
      {"names of the 8-bit kind", kThreePaths, false, kThreePathList},
      {"spaces, '&' and '~' kept as they are", {L"C:\\my docs\\a & b.html", L"C:\\~x.htm"},
       true, "C:\\my docs\\a & b.html\nC:\\~x.htm"},
      {"a name outside the old code pages", {L"Z:\\tmp\\\u65e5\u672c.html"}, true,
       "Z:\\tmp\\\xe6\x97\xa5\xe6\x9c\xac.html"},
      {"a folder is a path like any other", {L"C:\\web", L"C:\\web\\a.txt"}, true,
       "C:\\web\nC:\\web\\a.txt"},
      {"a list with no entry: the empty text", {}, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    TestData data;
    data.paths = c.paths;
    data.wide = c.wide;
    const Outcome outcome = DragAndDrop(data, DROPEFFECT_COPY);
    EXPECT_EQ(outcome.on_drop, static_cast<DWORD>(DROPEFFECT_COPY));
    // Exactly one event per drop, however many paths it has. The list with no entry also queues
    // one, whose text is empty, which differs from queuing nothing.
    EXPECT_EQ(outcome.events.drop_lists, std::vector<std::string>{c.expected});
  }
}

TEST_F(DropTargetTest, FailedFetchReportsNoneAndQueuesNothing) {
  TestData data;
  data.paths = kThreePaths;
  data.fails_fetch = true;
  const Outcome outcome = DragAndDrop(data, kAllEffects);
  // The failure cannot be known on entry, so copy is still shown there. Only the drop tries the
  // fetch, once, and then has to take the promise back.
  EXPECT_EQ(outcome.on_enter, static_cast<DWORD>(DROPEFFECT_COPY));
  EXPECT_EQ(outcome.fetches, 1);
  EXPECT_EQ(outcome.on_drop, static_cast<DWORD>(DROPEFFECT_NONE));
  EXPECT_TRUE(outcome.events.drop_lists.empty());
}

TEST_F(DropTargetTest, DropForAWindowThatIsGoneReportsNoneAndQueuesNothing) {
  // The copy cannot be posted, so the source must not think it was taken.
  const HWND gone = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                                    nullptr, nullptr);
  ASSERT_NE(gone, nullptr);
  // Creating and destroying a window yields a handle that was real but names no window any more.
  DestroyWindow(gone);
  ComPtr<IDropTarget> target(win32::CreateDropTarget(gone));
  ComPtr<IDataObject> object(CreateTestDataObject(TestData{kThreePaths}));
  DWORD effect = DROPEFFECT_COPY;
  target->DragEnter(object.get(), MK_LBUTTON, POINTL{1, 1}, &effect);
  // Acceptance does not depend on the window, so the drag still enters as a copy. This has to
  // hold, or the refusal below would prove nothing about the drop itself.
  ASSERT_EQ(effect, static_cast<DWORD>(DROPEFFECT_COPY));
  // The effect still holds copy from the entry, so the drop is offered copy, and the none that
  // comes back stems from the window being gone.
  target->Drop(object.get(), MK_LBUTTON, POINTL{1, 1}, &effect);
  EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_NONE));
  EXPECT_TRUE(DrainEvents().drop_lists.empty());
}

TEST_F(DropTargetTest, EffectIsWorkedOutAfreshOnEveryMovement) {
  ComPtr<IDataObject> object(CreateTestDataObject(TestData{kThreePaths}));
  const POINTL at{5, 5};
  DWORD effect = kAllEffects;
  target_->DragEnter(object.get(), MK_LBUTTON, at, &effect);
  EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_COPY));
  // The same variable carries the permission in and the answer out, so it is set again before each
  // call. Left at none from an earlier answer, it would read as a source that permits nothing.
  effect = DROPEFFECT_MOVE;
  target_->DragOver(MK_LBUTTON, at, &effect);
  EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_NONE));
  effect = DROPEFFECT_COPY | DROPEFFECT_MOVE;
  target_->DragOver(MK_LBUTTON, at, &effect);
  EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_COPY));
  // Copy no longer permitted at the release: nothing is taken.
  effect = DROPEFFECT_MOVE;
  // The drag was accepted on entry and showed copy on the last movement, so this refusal comes
  // from the permission given at the drop alone.
  target_->Drop(object.get(), MK_LBUTTON, at, &effect);
  EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_NONE));
  EXPECT_TRUE(DrainEvents().drop_lists.empty());
}

TEST_F(DropTargetTest, RefusalOnEntryHoldsForTheWholeDrag) {
  TestData text;
  text.offers_file_list = false;
  ComPtr<IDataObject> entering(CreateTestDataObject(text));
  // This object does offer files and is dropped with copy permitted. The refusal can then come
  // only from what DragEnter remembered about the text object.
  ComPtr<IDataObject> files(CreateTestDataObject(TestData{kThreePaths}));
  const int fetches_before = FileListFetchCount();
  DWORD effect = DROPEFFECT_COPY;
  target_->DragEnter(entering.get(), MK_LBUTTON, POINTL{5, 5}, &effect);
  EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_NONE));
  effect = DROPEFFECT_COPY;
  target_->Drop(files.get(), MK_LBUTTON, POINTL{5, 5}, &effect);
  EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_NONE));
  EXPECT_EQ(FileListFetchCount(), fetches_before);
  EXPECT_TRUE(DrainEvents().drop_lists.empty());
}

TEST_F(DropTargetTest, DragThatLeavesQueuesNothing) {
  ComPtr<IDataObject> object(CreateTestDataObject(TestData{kThreePaths}));
  const int fetches_before = FileListFetchCount();
  DWORD effect = DROPEFFECT_COPY;
  target_->DragEnter(object.get(), MK_LBUTTON, POINTL{5, 5}, &effect);
  EXPECT_EQ(target_->DragLeave(), S_OK);
  // Neither entering nor leaving may fetch the list, as the user may only be passing over the
  // window.
  EXPECT_EQ(FileListFetchCount(), fetches_before);
  EXPECT_TRUE(DrainEvents().drop_lists.empty());
}

TEST_F(DropTargetTest, TwoDropsGiveTwoEventsInOrder) {
  for (const wchar_t* path : {L"C:\\first.html", L"C:\\second.html"}) {
    // The inner braces make a list with one path. Both drops are made before anything is drained,
    // so the two events wait in the queue together and their order is put to the test.
    ComPtr<IDataObject> object(CreateTestDataObject(TestData{{path}}));
    DWORD effect = DROPEFFECT_COPY;
    target_->DragEnter(object.get(), MK_LBUTTON, POINTL{5, 5}, &effect);
    target_->Drop(object.get(), MK_LBUTTON, POINTL{5, 5}, &effect);
    ASSERT_EQ(effect, static_cast<DWORD>(DROPEFFECT_COPY));
  }
  EXPECT_EQ(DrainEvents().drop_lists,
            (std::vector<std::string>{"C:\\first.html", "C:\\second.html"}));
}

TEST_F(DropTargetTest, EventCopyLivesUntilTheNextWait) {
  ComPtr<IDataObject> object(CreateTestDataObject(TestData{kThreePaths}));
  DWORD effect = DROPEFFECT_COPY;
  target_->DragEnter(object.get(), MK_LBUTTON, POINTL{5, 5}, &effect);
  target_->Drop(object.get(), MK_LBUTTON, POINTL{5, 5}, &effect);
  // The target keeps no reference to the source's data after the drop.
  object.get()->AddRef();
  // Release returns the count that remains: AddRef raises it to 2 and Release brings it back to 1,
  // the reference held by the ComPtr. A reference kept by the target would make it 2.
  ASSERT_EQ(object.get()->Release(), 1u);

  // Other messages may come first, so events are taken until the drop appears. It is already
  // queued, which is why the loop ends.
  toolkit::Event event{toolkit::EventKind::kOther, nullptr};
  while (event.kind != toolkit::EventKind::kWindowDrop) event = toolkit::WaitForEvent();
  // The memory belongs to the toolkit, which frees it at a later wait. The test only looks at it
  // and must not free it.
  const HGLOBAL copy = static_cast<HGLOBAL>(event.drop_data);
  ASSERT_NE(copy, nullptr);
  // GlobalFlags gives GMEM_INVALID_HANDLE for a handle that is no longer valid, which makes it a
  // probe for whether the copy has been freed.
  EXPECT_NE(GlobalFlags(copy), static_cast<UINT>(GMEM_INVALID_HANDLE));
  EXPECT_EQ(toolkit::ReadDroppedFileList(event), kThreePathList);
  // A second read gives the same text: reading does not consume the copy.
  EXPECT_EQ(toolkit::ReadDroppedFileList(event), kThreePathList);

  // An empty message gives the next wait something to return for, as it could otherwise block on
  // an empty queue.
  PostMessageA(window_, WM_NULL, 0, 0);
  toolkit::WaitForEvent();
  // The handle value was kept from before the wait. It is only probed here, since its memory is
  // gone.
  EXPECT_EQ(GlobalFlags(copy), static_cast<UINT>(GMEM_INVALID_HANDLE));
}

// Needs no window, hence no fixture: a null drop_data has to give the empty text for every kind of
// event, a drop included.
TEST(DroppedFileListTest, EventsWithoutAFileListGiveTheEmptyText) {
  EXPECT_EQ(toolkit::ReadDroppedFileList({toolkit::EventKind::kWindowDrop, nullptr}), "");
  EXPECT_EQ(toolkit::ReadDroppedFileList({toolkit::EventKind::kOther, nullptr}), "");
  EXPECT_EQ(toolkit::ReadDroppedFileList({toolkit::EventKind::kClose, nullptr}), "");
}

}  // namespace
}  // namespace pagewash
