/*
 * Runs programs for tests and reports how they ended. AsUser puts the setpriv words in front of a
 * command, which makes setpriv the program that is started, and RunProgram hands the pid from
 * StartProgram straight to WaitForExit. A failed start travels through as -1, the same value as a
 * child that did not exit by itself.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace pagewash::test_support {

namespace {
constexpr const char* kSetpriv = "/usr/bin/setpriv";
}  // namespace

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
    // Drops the last comma: groups 4 and 27 give "--groups=4,27". The branch guarantees at least
    // one group.
    groups.pop_back();
    prefix.push_back(groups);
  }
  command.insert(command.begin(), prefix.begin(), prefix.end());
  return command;
}

pid_t StartProgram(const std::vector<std::string>& command, ChildOutput output) {
  std::vector<char*> argv;
  // The pointers refer into `command`, which outlives the spawn call.
  for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (output == ChildOutput::kDiscarded) {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  pid_t child = -1;
  const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? child : -1;
}

int WaitForExit(pid_t child) {
  // waitpid would take 0 or -1 as a wait for other children, so a failed start must stop here.
  if (child <= 0) return -1;
  int status = 0;
  pid_t ended = -1;
  do {
    ended = waitpid(child, &status, 0);
  } while (ended < 0 && errno == EINTR);
  return ended == child && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int RunProgram(const std::vector<std::string>& command, ChildOutput output) {
  return WaitForExit(StartProgram(command, output));
}

}  // namespace pagewash::test_support
