/*
 * Implements the toolkit functions from a script: each call adds a line to g_calls and answers as
 * g_script says, so a window's code can run without a real window. Reset has to come before each
 * run, since it loads the script, lines up its events and empties the log that Calls() returns.
 * The text of a drop lives in g_lists from one WaitForEvent to the next.
 */
#include "tests/ui/fake_toolkit.h"

#include <deque>

namespace pagewash {
namespace fake_toolkit {
namespace {

Script g_script;
std::deque<ScriptedEvent> g_pending;
std::vector<std::string> g_calls;
std::vector<std::string> g_lists;  // owned drop data, as a toolkit would own it
// Only the addresses of these tokens matter: they serve as handles that are not null and differ
// from one another.
int g_window_token;
int g_gadget_tokens[2];

std::string RectText(toolkit::Rect r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.width) +
         "," + std::to_string(r.height);
}

}  // namespace

void Reset(Script script) {
  g_script = std::move(script);
  // Filled from g_script, not from the parameter, whose contents have just been moved away.
  g_pending.assign(g_script.events.begin(), g_script.events.end());
  g_calls.clear();
  g_lists.clear();
}

const std::vector<std::string>& Calls() { return g_calls; }

}  // namespace fake_toolkit

namespace toolkit {

using namespace fake_toolkit;

bool InitToolkit() {
  g_calls.push_back("init");
  return g_script.init_succeeds;
}

Window OpenWindow(const char* title, int inner_width, int inner_height) {
  g_calls.push_back(std::string("open ") + title + " " + std::to_string(inner_width) + "x" +
                    std::to_string(inner_height));
  return g_script.window_opens ? reinterpret_cast<Window>(&g_window_token) : nullptr;
}

Gadget CreateLabel(Window, Rect rect, const char* text) {
  g_calls.push_back("label " + RectText(rect) + " " + text);
  return reinterpret_cast<Gadget>(&g_gadget_tokens[0]);
}

Gadget CreateCheckbox(Window, Rect rect, const char* caption) {
  g_calls.push_back("checkbox " + RectText(rect) + " " + caption);
  return g_script.checkbox_created ? reinterpret_cast<Gadget>(&g_gadget_tokens[1]) : nullptr;
}

void AttachTooltip(Window, Gadget gadget, const char* text) {
  // A null gadget is logged as "(none) ", so a tooltip attached after a failed checkbox can be
  // told apart.
  g_calls.push_back(std::string("tooltip ") + (gadget ? "" : "(none) ") + text);
}

void RegisterFileDrop(Window) { g_calls.push_back("register"); }

Event WaitForEvent() {
  g_calls.push_back("wait");
  g_lists.clear();  // the previous event's data goes when the next is taken
  // Closing when the script runs out ends the caller's event loop, which would otherwise wait for
  // ever.
  if (g_pending.empty()) return Event{EventKind::kClose, nullptr};
  ScriptedEvent next = g_pending.front();
  g_pending.pop_front();
  if (next.kind != EventKind::kWindowDrop) return Event{next.kind, nullptr};
  g_lists.push_back(next.dropped_list);
  // The pointer stays good until the next wait: g_lists was emptied above and holds just this one
  // string.
  return Event{EventKind::kWindowDrop, &g_lists.back()};
}

std::string ReadDroppedFileList(const Event& event) {
  g_calls.push_back("read list");
  return event.drop_data ? *static_cast<const std::string*>(event.drop_data) : std::string();
}

bool IsGadgetChecked(Gadget gadget) {
  g_calls.push_back("query");
  // Answered before the script is touched, so a query without a checkbox is logged but uses up no
  // answer.
  if (gadget == nullptr) return false;
  const bool checked = g_script.checked.empty() ? false : g_script.checked.front();
  if (!g_script.checked.empty()) g_script.checked.erase(g_script.checked.begin());
  return checked;
}

void ReleaseToolkit() { g_calls.push_back("release"); }

}  // namespace toolkit
}  // namespace pagewash
