#pragma once

// Whole-file helpers shared by the conversion tests, and their scratch
// folder; on POSIX also entries laid out for other users, and conversions
// run as those users in the helper program.

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/outcome.h"
#include "tests/support/scratch_folder.h"

#ifndef _WIN32
#include <sys/types.h>

#include "tests/support/child_process.h"
#endif

namespace pagewash::testing {

// The folder every test of the project uses.
using test_support::ScratchFolder;

// The helper program convert_child, built beside the test programs.
std::filesystem::path ChildProgram();

std::string ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::string& bytes);
// The names in `folder`, not recursing.
std::set<std::string> NamesIn(const std::filesystem::path& folder);

#ifndef _WIN32
using test_support::NoOtherUsers;
using test_support::User;

// What lstat says of an entry; all false and 0 when there is none.
struct Entry {
  bool exists = false;
  bool link = false;
  uid_t owner = 0;
  gid_t group = 0;
  mode_t mode = 0;  // set-id and sticky bits included
};
Entry Look(const std::string& path);

// Entries made as root for a scenario with other users; each fails the
// test when it cannot be made so.
void SetOwner(const std::string& path, uid_t owner, gid_t group);
void SetMode(const std::string& path, mode_t mode);
void MakeFolder(const std::string& path, uid_t owner, gid_t group, mode_t mode);
void MakeFile(const std::string& path, const std::string& bytes, uid_t owner, gid_t group,
              mode_t mode);
// A symbolic link, owned by `owner`.
void MakeLink(const std::string& target, const std::string& path, uid_t owner);

// The helper program's command line that converts `path`; with `user`, the
// helper first makes sure that it runs as that user (it fails otherwise).
std::vector<std::string> ChildCommand(const std::string& path, bool overwrite,
                                      bool dry_run = false, const User* user = nullptr);
// The reason the helper program gave by its exit code; a failure of the
// test when the helper itself failed (a bad command line, a crash).
SkipReason ReasonFromChild(int exit_code);
// Converts `path` as `user` in the helper program, or in this process for
// nullptr; the reason given.
SkipReason ConvertAs(const User* user, const std::string& path, bool overwrite,
                     bool dry_run = false);

// Everything a conversion could change below `folder`, by path: each
// entry's kind, owner, group, mode, size, times and content (a link's text).
std::map<std::string, std::string> Snapshot(const std::filesystem::path& folder);

// One scenario with other users: `make` lays out the scratch folder (as
// root), the conversion of `drop` runs as `as`, `check` looks at the result.
struct UserCase {
  std::string why;
  bool overwrite;
  std::string drop;
  SkipReason expected;
  const User* as;  // nullptr: root, in this process
  std::function<void(const ScratchFolder&)> make;
  std::function<void(const ScratchFolder&)> check;
};
enum class DryRunFirst { kNo, kYes };
// Runs each case in a scratch folder of its own that other users may
// enter. With kYes a dry run comes first, which must give the same reason
// and change nothing.
void RunUserCases(const std::vector<UserCase>& cases, DryRunFirst dry_run_first);
#endif

}  // namespace pagewash::testing
