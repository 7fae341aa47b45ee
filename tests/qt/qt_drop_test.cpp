// Drops on the Qt window, with drag events built in-process and sent to the
// window the way the window system's drags reach it, so that Qt's own
// routing from the widget under the pointer to the drop target takes part.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QUrl>
#include <memory>
#include <string>

#include "tests/qt/opened_window.h"
#include "ui/window_layout.h"

namespace pagewash::toolkit::qt {
namespace {

constexpr Qt::DropActions kAllActions =
    Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
const QPoint kEmptyArea(200, 300);

// The drag events keep only a pointer to the data, so the caller must hold the returned object
// until the last event that uses it has been sent.
std::unique_ptr<QMimeData> FileListOf(const QList<QUrl>& urls) {
  auto data = std::make_unique<QMimeData>();
  data->setUrls(urls);
  return data;
}

// What the event says after delivery. The tests look at `action` only where the drag was accepted.
struct Answer {
  bool accepted;
  Qt::DropAction action;
};

// sendEvent delivers synchronously, so when it returns the receiver has already written its answer
// into the event, and an event on the caller's stack is enough.
template <typename DragEvent>
Answer Send(QWindow* window, DragEvent& event) {
  QCoreApplication::sendEvent(window, &event);
  return Answer{event.isAccepted(), event.dropAction()};
}

// Plays the source's side of a drag step by step. The window remembers its decision between the
// steps, so a test has to begin each drag with Enter. What a drag leads to is then read from the
// toolkit's event queue: call RequestClose first, then expect the events in the order in which
// they were queued.
class DropTest : public OpenedWindowTest {
 protected:
  Answer Enter(const QMimeData& data, Qt::DropActions actions,
               Qt::KeyboardModifiers modifiers = Qt::NoModifier,
               QPoint at = kEmptyArea) {
    QDragEnterEvent event(at, actions, &data, Qt::LeftButton, modifiers);
    return Send(native_window(), event);
  }
  Answer Move(const QMimeData& data, Qt::DropActions actions,
              Qt::KeyboardModifiers modifiers = Qt::NoModifier,
              QPoint at = kEmptyArea) {
    QDragMoveEvent event(at, actions, &data, Qt::LeftButton, modifiers);
    return Send(native_window(), event);
  }
  Answer Drop(const QMimeData& data, Qt::DropActions actions,
              Qt::KeyboardModifiers modifiers = Qt::NoModifier,
              QPoint at = kEmptyArea) {
    // The button is already released when a drop arrives, hence NoButton here, while Enter and
    // Move report the left button as held.
    QDropEvent event(at, actions, &data, Qt::NoButton, modifiers);
    return Send(native_window(), event);
  }
  void Leave() {
    QDragLeaveEvent event;
    QCoreApplication::sendEvent(native_window(), &event);
  }
  // A whole accepted drag of `urls`, dropped on the empty area.
  void DropFiles(const QList<QUrl>& urls) {
    const auto data = FileListOf(urls);
    Enter(*data, kAllActions);
    Move(*data, kAllActions);
    // A failed assertion leaves only this helper; the calling test goes on.
    ASSERT_TRUE(Drop(*data, kAllActions).accepted);
  }

  // Queues a close request behind whatever the drags queued, so that the
  // queue can be read to its end without blocking.
  void RequestClose() { native_window()->close(); }
  // Takes exactly one event off the queue. The kind is asserted first, so the list is not read
  // from an event of another kind. Paths are separated by a line feed, with none after the last.
  void ExpectDropEvent(const std::string& list) {
    const Event event = WaitForEvent();
    ASSERT_EQ(event.kind, EventKind::kWindowDrop);
    EXPECT_EQ(ReadDroppedFileList(event), list);
  }
  // Read right after the expected drops, this also shows that nothing else was queued ahead of the
  // close request.
  void ExpectCloseEvent() {
    const Event event = WaitForEvent();
    EXPECT_EQ(event.kind, EventKind::kClose);
  }
};

// Each row is one whole drag. The modifiers change the action that Qt proposes, yet an accepted
// drag must always be answered with copy, so that the source is never told that its files were
// moved. A row is refused when copy is not among the permitted actions or when the data holds no
// file list.
TEST_F(DropTest, AcceptanceAndEffectOnEnterMoveAndDrop) {
  const auto files = FileListOf({QUrl::fromLocalFile("/tmp/page.html")});
  QMimeData text;
  // The same path, but as plain text, so a refusal can only come from the missing file list.
  text.setText("/tmp/page.html");
  // Both points are in window coordinates and meant to hit child widgets, from which the drag
  // still has to reach the window's drop handling.
  const QPoint far_right_of_checkbox(kCheckboxRect.width - 3, 10);
  const QPoint on_label(kLabelRect.width / 2, kLabelRect.top + 10);
  struct Row {
    const char* name;
    const QMimeData* data;
    Qt::DropActions actions;
    Qt::KeyboardModifiers modifiers;
    QPoint at;
    bool accepted;
  } rows[] = {
      {"file list, all actions", files.get(), kAllActions, Qt::NoModifier,
       kEmptyArea, true},
      {"Shift (Qt proposes move)", files.get(), kAllActions,
       Qt::ShiftModifier, kEmptyArea, true},
      {"Ctrl", files.get(), kAllActions, Qt::ControlModifier, kEmptyArea,
       true},
      {"Ctrl+Shift (Qt proposes link)", files.get(), kAllActions,
       Qt::ControlModifier | Qt::ShiftModifier, kEmptyArea, true},
      {"Alt (Qt proposes link)", files.get(), kAllActions, Qt::AltModifier,
       kEmptyArea, true},
      {"copy only", files.get(), Qt::CopyAction, Qt::NoModifier, kEmptyArea,
       true},
      {"copy or move, Shift", files.get(), Qt::CopyAction | Qt::MoveAction,
       Qt::ShiftModifier, kEmptyArea, true},
      {"over the far right of the checkbox", files.get(), kAllActions,
       Qt::NoModifier, far_right_of_checkbox, true},
      {"over the hint label", files.get(), kAllActions, Qt::NoModifier,
       on_label, true},
      {"text without a file list", &text, kAllActions, Qt::NoModifier,
       kEmptyArea, false},
      {"source permits only move", files.get(), Qt::MoveAction,
       Qt::NoModifier, kEmptyArea, false},
      {"source permits only link", files.get(), Qt::LinkAction,
       Qt::NoModifier, kEmptyArea, false},
      {"source permits move or link", files.get(),
       Qt::MoveAction | Qt::LinkAction, Qt::ShiftModifier, kEmptyArea, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The elements of a braced list are evaluated from left to right, so Enter, Move and Drop run
    // in the order of a real drag. As function arguments they would have no fixed order.
    for (const Answer answer :
         {Enter(*row.data, row.actions, row.modifiers, row.at),
          Move(*row.data, row.actions, row.modifiers, row.at),
          Drop(*row.data, row.actions, row.modifiers, row.at)}) {
      EXPECT_EQ(answer.accepted, row.accepted);
      if (row.accepted) {
        EXPECT_EQ(answer.action, Qt::CopyAction);
      }
    }
    // Queued for refused rows too: there the close request must be the first event found. Reading
    // it also empties the queue for the next row, which uses the same window.
    RequestClose();
    if (row.accepted) ExpectDropEvent("/tmp/page.html");
    ExpectCloseEvent();
  }
}

TEST_F(DropTest, DecisionOnEntryHoldsUntilTheDrop) {
  const auto files = FileListOf({QUrl::fromLocalFile("/tmp/page.html")});
  // Refused on entry: a later offer of copy does not change that.
  EXPECT_FALSE(Enter(*files, Qt::MoveAction).accepted);
  // Copy is permitted from here on, so these two refusals can only stem from the decision made on
  // entry.
  EXPECT_FALSE(Move(*files, kAllActions).accepted);
  EXPECT_FALSE(Drop(*files, kAllActions).accepted);
  RequestClose();
  ExpectCloseEvent();
}

// The counterpart to a refusal on entry: once let in, a drag is judged anew at each step. All
// actions give yes, move alone gives no, all actions give yes again, and move alone at the drop
// gives no.
TEST_F(DropTest, EffectFollowsThePermittedActionsOfEachMoment) {
  const auto files = FileListOf({QUrl::fromLocalFile("/tmp/page.html")});
  EXPECT_TRUE(Enter(*files, kAllActions).accepted);
  EXPECT_FALSE(Move(*files, Qt::MoveAction).accepted);
  // Shift makes Qt propose move, but the answer has to return to copy.
  const Answer back = Move(*files, kAllActions, Qt::ShiftModifier);
  EXPECT_TRUE(back.accepted);
  EXPECT_EQ(back.action, Qt::CopyAction);
  // At the drop the source no longer permits copy: nothing is taken.
  EXPECT_FALSE(Drop(*files, Qt::MoveAction).accepted);
  RequestClose();
  ExpectCloseEvent();
}

// Entering and moving must queue nothing by themselves, so after the leave the close request is
// the first event.
TEST_F(DropTest, DragThatLeavesQueuesNothing) {
  const auto files = FileListOf({QUrl::fromLocalFile("/tmp/page.html")});
  EXPECT_TRUE(Enter(*files, kAllActions).accepted);
  EXPECT_TRUE(Move(*files, kAllActions).accepted);
  Leave();
  RequestClose();
  ExpectCloseEvent();
}

// The first list is deliberately out of alphabetical order, so sorting would show. Two drops made
// before anything is read must stay two events, not merge into one list of four paths.
TEST_F(DropTest, EachDropIsOneEventWithItsPathsInOrder) {
  DropFiles({QUrl::fromLocalFile("/srv/web/b.htm"),
             QUrl::fromLocalFile("/srv/web/a.html"),
             QUrl::fromLocalFile("/data/c.html")});
  DropFiles({QUrl::fromLocalFile("/srv/web/only.html")});
  RequestClose();
  ExpectDropEvent("/srv/web/b.htm\n/srv/web/a.html\n/data/c.html");
  ExpectDropEvent("/srv/web/only.html");
  ExpectCloseEvent();
}

TEST_F(DropTest, UrlsOfNoLocalFileAreLeftOut) {
  // Three of these six are kept. "server" is another machine and is left out, while "localhost"
  // means this one, so its path comes through without the host.
  DropFiles({QUrl("https://example.com/a.html"), QUrl::fromLocalFile("/tmp/a.html"),
             QUrl("ftp://example.com/b.html"), QUrl::fromLocalFile("/tmp/b.html"),
             QUrl("file://server/share/c.html"),
             QUrl("file://localhost/tmp/d.html")});
  // A drop with nothing local still arrives, as a list without a path.
  DropFiles({QUrl("https://example.com/a.html")});
  RequestClose();
  ExpectDropEvent("/tmp/a.html\n/tmp/b.html\n/tmp/d.html");
  ExpectDropEvent("");
  ExpectCloseEvent();
}

TEST_F(DropTest, NamesComeThroughAsTheirFileNameBytes) {
  // As a file manager sends it: percent-encoded UTF-8 on the wire.
  QMimeData data;
  // Set as raw bytes, so the escapes reach the window as written here. "%20" becomes a space,
  // "%C3%BC" the two bytes of one letter, and "%25" a single percent sign.
  data.setData("text/uri-list",
               "file:///tmp/drop/my%20page%20%C3%BCber%20100%25.html\r\n"
               "file:///tmp/drop/%E6%97%A5%E6%9C%AC.html\r\n");
  EXPECT_TRUE(Enter(data, kAllActions).accepted);
  EXPECT_TRUE(Drop(data, kAllActions).accepted);
  RequestClose();
  // The literal is split after \xBC because the "b" and "e" that follow are hex digits and would
  // be read as part of the escape.
  const std::string first = "/tmp/drop/my page \xC3\xBC" "ber 100%.html";
  const std::string second = "/tmp/drop/\xE6\x97\xA5\xE6\x9C\xAC.html";
  ExpectDropEvent(first + "\n" + second);
  ExpectCloseEvent();
  // Qt's own encoding of this name must give the same bytes.
  EXPECT_EQ(QFile::encodeName(QString::fromUtf8(first.c_str())).toStdString(),
            first);
}

TEST_F(DropTest, NamesThatWouldSplitOrCutThePathAreLeftOut) {
  // A line feed would make two paths of one; a NUL would open a shorter
  // name. Either could name a file that was never dropped.
  QMimeData data;
  data.setData("text/uri-list",
               "file:///tmp/drop/a.html%0A/home/user/b.html\r\n"
               "file:///tmp/drop/kept.html\r\n"
               "file:///home/user/b.html%00.txt\r\n");
  EXPECT_TRUE(Enter(data, kAllActions).accepted);
  // The drop as a whole is still accepted: unusable names are left out one by one, and the good
  // one between them is kept.
  EXPECT_TRUE(Drop(data, kAllActions).accepted);
  RequestClose();
  ExpectDropEvent("/tmp/drop/kept.html");
  ExpectCloseEvent();
}

// An empty list differs from a list without local files: that one arrives as an event with no
// path, whereas here the drop is refused and no event is queued.
TEST_F(DropTest, ListThatCannotBeFetchedAtTheDropIsNotTaken) {
  // Offered on entry, but the source gives nothing when it is asked for it.
  QMimeData data;
  data.setData("text/uri-list", QByteArray());
  EXPECT_TRUE(Enter(data, kAllActions).accepted);
  EXPECT_FALSE(Drop(data, kAllActions).accepted);
  RequestClose();
  ExpectCloseEvent();
}

// A pending close request neither blocks a later drop nor is overtaken by it. Three events are
// queued and three are read, so no further close request is needed to end the queue.
TEST_F(DropTest, OtherEventsQueuedMeanwhileWaitTheirTurn) {
  DropFiles({QUrl::fromLocalFile("/tmp/first.html")});
  RequestClose();
  DropFiles({QUrl::fromLocalFile("/tmp/second.html")});
  ExpectDropEvent("/tmp/first.html");
  ExpectCloseEvent();
  ExpectDropEvent("/tmp/second.html");
}

}  // namespace
}  // namespace pagewash::toolkit::qt
