/*
 * Runs helper programs through posix_spawnp and test functions through fork, and turns wait
 * statuses into exit codes. The free functions hand a bare process id from start to wait, while a
 * Child owns its id together with the last status and a reaped flag. Running and Wait both set
 * that flag, and after it is set the id is neither waited for nor signalled again, as the system
 * may have given it to another process.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <thread>

extern char** environ;

namespace pagewash::test_support {

namespace {
constexpr const char* kSetpriv = "/usr/bin/setpriv";

// A wait status that tells neither an exit nor a signal: the one kept when
// waitpid gave none.
constexpr int kNoStatus = -1;

// An exit with 3 gives 3; an end by SIGKILL gives -1, so a crash can't pass for an exit code.
int ExitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// In a forked copy: the standard streams `output` asks for, or false.
bool SendOutput(ChildOutput output) {
  if (output == ChildOutput::kInherited) return true;
  // dup2 does not copy the close-on-exec flag, so streams 1 and 2 stay open if the body executes a
  // program.
  const int nowhere = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (nowhere < 0 || dup2(nowhere, 1) < 0) return false;
  if (output == ChildOutput::kDiscarded && dup2(nowhere, 2) < 0) return false;
  close(nowhere);
  return true;
}
}  // namespace

std::string BesideTheTest(const std::string& name) {
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / name).string();
}

std::string NoOtherUsers() {
  if (geteuid() != 0) return "switching to other users needs root";
  if (access(kSetpriv, X_OK) != 0) return "no /usr/bin/setpriv";
  return "";
}

std::vector<std::string> AsUser(const User& user, std::vector<std::string> command) {
  std::vector<std::string> prefix = {kSetpriv, "--reuid=" + std::to_string(user.uid),
                                     "--regid=" + std::to_string(user.gid)};
  if (user.groups.empty()) {
    prefix.push_back("--clear-groups");
  } else {
    std::string groups = "--groups=";
    for (const gid_t group : user.groups) groups += std::to_string(group) + ",";
    // The list isn't empty here, so this takes off just the last comma: groups 4 and 24 give
    // "--groups=4,24".
    groups.pop_back();
    prefix.push_back(groups);
  }
  command.insert(command.begin(), prefix.begin(), prefix.end());
  return command;
}

pid_t StartProgram(const std::vector<std::string>& command, ChildOutput output) {
  std::vector<char*> argv;
  // The pointers borrow from `command`, which outlives the spawn call.
  for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (output != ChildOutput::kInherited) {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  if (output == ChildOutput::kDiscarded) {
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  pid_t child = -1;
  // A first word with a slash is taken as it is, without PATH.
  const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? child : -1;
}

int WaitForExit(pid_t child) {
  // waitpid would take -1 as any child and 0 as any in the process group, so a failed start must
  // stop here.
  if (child <= 0) return -1;
  int status = 0;
  pid_t ended = -1;
  do {
    ended = waitpid(child, &status, 0);
  } while (ended < 0 && errno == EINTR);
  return ended == child ? ExitCode(status) : -1;
}

int RunProgram(const std::vector<std::string>& command, ChildOutput output) {
  return WaitForExit(StartProgram(command, output));
}

Child Child::Fork(const std::function<int()>& body, ChildOutput output) {
  // A failed fork gives -1, which leaves the Child not started. The copy leaves by _exit, so it
  // runs none of the test's exit handlers and flushes none of its inherited stdio buffers.
  const pid_t pid = fork();
  if (pid == 0) {
    // 127: the copy could not send its output where asked, as a shell says
    // of a command it could not run.
    _exit(SendOutput(output) ? body() : 127);
  }
  return Child(pid);
}

Child Child::Start(const std::vector<std::string>& command, ChildOutput output) {
  return Child(StartProgram(command, output));
}

Child::Child(Child&& other) noexcept
    : pid_(other.pid_), status_(other.status_), reaped_(other.reaped_) {
  // Without this the moved-from object's destructor would kill the process the new owner holds.
  other.pid_ = -1;
}

Child::~Child() { Kill(); }

bool Child::Running() {
  if (!started() || reaped_) return false;
  const pid_t ended = waitpid(pid_, &status_, WNOHANG);
  if (ended == 0) return true;
  // Ended, or not ours to wait for after all (ECHILD): either way there is
  // nothing more to wait for.
  if (ended != pid_) status_ = kNoStatus;
  reaped_ = true;
  return false;
}

bool Child::EndsWithin(std::chrono::milliseconds limit) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  // Running is asked before the clock, so even a limit of 0 notices a child that has already
  // ended.
  while (Running()) {
    if (std::chrono::steady_clock::now() >= give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

int Child::Wait() {
  if (!started()) return -1;
  if (!reaped_) {
    pid_t ended = -1;
    do {
      ended = waitpid(pid_, &status_, 0);
    } while (ended < 0 && errno == EINTR);
    if (ended != pid_) status_ = kNoStatus;
    reaped_ = true;
  }
  return ExitCode(status_);
}

int Child::EndingSignal() const {
  // status_ means nothing until the child is reaped, and this does not reap: call Wait or Running
  // first.
  return started() && reaped_ && WIFSIGNALED(status_) ? WTERMSIG(status_) : 0;
}

void Child::Kill() {
  if (!started() || reaped_) return;
  // A child that ended unreaped still holds its id, so the signal can't reach another process.
  kill(pid_, SIGKILL);
  Wait();
}

int RunInChild(const std::function<int()>& body, ChildOutput output) {
  return Child::Fork(body, output).Wait();
}

pid_t EndedProcessId() {
  Child child = Child::Fork([] { return 0; });
  return child.Wait() == 0 ? child.pid() : -1;
}

}  // namespace pagewash::test_support
