#pragma once

// Child processes a test starts and waits for (POSIX): programs, as itself
// or, when the test runs as root, as a spare user through setpriv; and
// functions run in a forked copy of the test, so that a limit, a user or a
// crash of theirs stays out of the test's own process.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace pagewash::test_support {

// A spare user a test runs programs as.
struct User {
  uid_t uid;
  gid_t gid;
  std::vector<gid_t> groups;  // supplementary; none: all cleared
};

// The path of `name` (which may have folders in it) from the folder of the
// running test program, where the build puts the helper programs a test
// starts.
std::string BesideTheTest(const std::string& name);

// Why programs cannot be run as other users here, or empty when they can.
std::string NoOtherUsers();

// `command` run as `user` through setpriv.
std::vector<std::string> AsUser(const User& user, std::vector<std::string> command);

enum class ChildOutput {
  kInherited,
  kDiscarded,        // standard output and error to /dev/null
  kOnlyErrorsShown,  // standard output to /dev/null
};

// Starts `command` (its first word a path, or a name looked up in PATH);
// -1 when it cannot be started.
pid_t StartProgram(const std::vector<std::string>& command,
                   ChildOutput output = ChildOutput::kInherited);

// Waits for `child` to end, through interruptions: its exit code, or -1 when
// it did not exit by itself or was never started.
int WaitForExit(pid_t child);

// StartProgram, then WaitForExit.
int RunProgram(const std::vector<std::string>& command,
               ChildOutput output = ChildOutput::kInherited);

// A child process of the test, killed (SIGKILL) and reaped when it goes out
// of scope unless it was reaped before: a failed assertion leaves none
// running, and its process id is free again once the object is gone.
class Child {
 public:
  // Forks; the copy runs `body` and exits with what it returns. Whatever
  // `body` needs from the heap is best made before: the copy has only the
  // calling thread, and a lock another thread held stays held in it.
  static Child Fork(const std::function<int()>& body,
                    ChildOutput output = ChildOutput::kInherited);
  // StartProgram.
  static Child Start(const std::vector<std::string>& command,
                     ChildOutput output = ChildOutput::kInherited);

  Child(Child&& other) noexcept;
  Child& operator=(Child&&) = delete;
  Child(const Child&) = delete;
  ~Child();

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // True once its end is known: it was waited for, or seen to have ended.
  bool reaped() const { return reaped_; }
  // True while it runs; reaps it once it has ended.
  bool Running();
  // Waits, up to `limit`, for it to end by itself; false when it still runs.
  bool EndsWithin(std::chrono::milliseconds limit);
  // Waits for it to end: its exit code, or -1 when it did not exit by itself
  // or was never started.
  int Wait();
  // The signal that ended it; 0 while it runs or when it exited.
  int EndingSignal() const;
  // Sends SIGKILL unless it has ended, then reaps it.
  void Kill();

 private:
  explicit Child(pid_t pid) : pid_(pid) {}

  pid_t pid_ = -1;
  int status_ = 0;
  bool reaped_ = false;
};

// Child::Fork, then Wait: the exit code of `body`'s copy, or -1 when it did
// not exit by itself (a crash) or could not be forked.
int RunInChild(const std::function<int()>& body, ChildOutput output = ChildOutput::kInherited);

// The id of a process that has ended and been reaped, or -1 when none could
// be made.
pid_t EndedProcessId();

}  // namespace pagewash::test_support
