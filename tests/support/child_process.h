#pragma once

// Programs a test starts and waits for (POSIX), as itself or, when the
// test runs as root, as a spare user through setpriv.

#include <sys/types.h>

#include <string>
#include <vector>

namespace pagewash::test_support {

// A spare user a test runs programs as.
struct User {
  uid_t uid;
  gid_t gid;
  std::vector<gid_t> groups;  // supplementary; none: all cleared
};

// Why programs cannot be run as other users here, or empty when they can.
std::string NoOtherUsers();

// `command` run as `user` through setpriv.
std::vector<std::string> AsUser(const User& user, std::vector<std::string> command);

enum class ChildOutput { kInherited, kDiscarded };

// Starts `command` (its first word a full path); -1 when it cannot be
// started. With kDiscarded its standard output and error go to /dev/null.
pid_t StartProgram(const std::vector<std::string>& command,
                   ChildOutput output = ChildOutput::kInherited);

// Waits for `child` to end, through interruptions: its exit code, or -1 when
// it did not exit by itself or was never started.
int WaitForExit(pid_t child);

// StartProgram, then WaitForExit.
int RunProgram(const std::vector<std::string>& command,
               ChildOutput output = ChildOutput::kInherited);

}  // namespace pagewash::test_support
