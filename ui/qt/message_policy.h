#pragma once

// What becomes of Qt's messages. The program shows and logs none, and ends
// with exit code 0 where Qt would end it: after a fatal message (no display
// to connect to, for one) and when the X server goes away.

namespace pagewash::toolkit::qt {

// Installed by InitToolkit, before Qt can say anything.
void InstallMessagePolicy();

// For test processes, before InitToolkit: a fatal message is printed and
// ends the process with a failure instead, so that no test can pass by
// ending early. `clean_up`, if given, runs first: the process ends without
// running destructors.
void FailOnFatalMessages(void (*clean_up)() = nullptr);

}  // namespace pagewash::toolkit::qt
