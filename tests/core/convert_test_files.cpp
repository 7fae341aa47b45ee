/*
 * Reads, writes and lists files for the conversion tests, and on POSIX runs a conversion either in
 * this process or in a helper program started as another user. RunUserCases ties the parts
 * together: it lays out a fresh folder, may do a dry run between two snapshots of the tree, then
 * converts and hands the folder to the case's check. ConvertAs brings both routes to one
 * SkipReason, taken from the outcome directly or from the helper's exit code.
 */
#include "tests/core/convert_test_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "core/convert.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace pagewash::testing {

std::filesystem::path ChildProgram() {
#ifdef _WIN32
  char self[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, self, MAX_PATH);
  return std::filesystem::path(std::string(self, length)).parent_path() / "convert_child.exe";
#else
  return test_support::BesideTheTest("convert_child");
#endif
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  EXPECT_TRUE(in.is_open()) << "cannot read " << path;
  // The stream opens at its end, so tellg gives the size. For a file that did not open it gives
  // -1, which is raised to 0 here; cast as it is, it would ask for a huge string.
  std::string bytes(static_cast<std::size_t>(std::max<std::streamoff>(in.tellg(), 0)), '\0');
  in.seekg(0);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  EXPECT_EQ(in.gcount(), static_cast<std::streamsize>(bytes.size())) << path;
  return bytes;
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so a write that fails only then still shows in the check below.
  out.close();
  ASSERT_TRUE(out.good()) << "cannot write " << path;
}

std::set<std::string> NamesIn(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

#ifndef _WIN32

Entry Look(const std::string& path) {
  struct stat entry {};
  if (lstat(path.c_str(), &entry) != 0) return Entry{};
  // The mask drops the file type and keeps the permission, set-id and sticky bits: 0104755 becomes
  // 04755.
  return Entry{true, S_ISLNK(entry.st_mode), entry.st_uid, entry.st_gid, entry.st_mode & 07777};
}

void SetOwner(const std::string& path, uid_t owner, gid_t group) {
  // lchown acts on a link itself, which MakeLink relies on; chown would change the link's target.
  ASSERT_EQ(lchown(path.c_str(), owner, group), 0) << path << ": " << std::strerror(errno);
}

void SetMode(const std::string& path, mode_t mode) {
  ASSERT_EQ(chmod(path.c_str(), mode), 0) << path << ": " << std::strerror(errno);
}

void MakeFolder(const std::string& path, uid_t owner, gid_t group, mode_t mode) {
  std::filesystem::create_directory(path);
  SetOwner(path, owner, group);
  SetMode(path, mode);  // after the owner: a chown clears set-id bits
}

void MakeFile(const std::string& path, const std::string& bytes, uid_t owner, gid_t group,
              mode_t mode) {
  WriteBytes(path, bytes);
  SetOwner(path, owner, group);
  // Sets the exact mode, since the one the file was created with depends on the umask. It comes
  // last for the same reason as in MakeFolder.
  SetMode(path, mode);
}

void MakeLink(const std::string& target, const std::string& path, uid_t owner) {
  std::filesystem::create_symlink(target, path);
  SetOwner(path, owner, owner);
}

std::vector<std::string> ChildCommand(const std::string& path, bool overwrite, bool dry_run,
                                      const User* user) {
  // Overwriting is the helper's default, so only its absence needs a flag. User 1000:1000 without
  // overwrite gives: convert_child --as 1000:1000 --copy path.
  std::vector<std::string> command = {ChildProgram().string()};
  if (user != nullptr) {
    command.push_back("--as");
    command.push_back(std::to_string(user->uid) + ":" + std::to_string(user->gid));
  }
  if (!overwrite) command.push_back("--copy");
  if (dry_run) command.push_back("--dry-run");
  command.push_back(path);
  return command;
}

SkipReason ReasonFromChild(int exit_code) {
  // 100 and over: the helper's own failure, not a reason (101: it did not
  // run as the user it was meant to).
  EXPECT_TRUE(exit_code >= 0 && exit_code < 100) << "the helper failed: " << exit_code;
  return static_cast<SkipReason>(exit_code);
}

SkipReason ConvertAs(const User* user, const std::string& path, bool overwrite, bool dry_run) {
  if (user == nullptr) {
    return ConvertFileWithOutcome(path, ConversionOptions{overwrite, dry_run, false}).skipped;
  }
  return ReasonFromChild(
      test_support::RunProgram(
          test_support::AsUser(*user, ChildCommand(path, overwrite, dry_run, user))));
}

std::map<std::string, std::string> Snapshot(const std::filesystem::path& folder) {
  std::map<std::string, std::string> seen;
  std::error_code ignored;
  // Does not descend into linked folders, and `folder` itself gets no entry. An error ends the
  // walk without throwing, leaving what was seen so far.
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    const std::string path = it->path().string();
    struct stat entry;
    if (lstat(path.c_str(), &entry) != 0) continue;
    // The inode number reveals a file replaced by an identical one. The access time stays out, as
    // ReadBytes below may itself change it.
    std::string facts = std::to_string(entry.st_mode) + " " + std::to_string(entry.st_uid) + " " +
                        std::to_string(entry.st_gid) + " " + std::to_string(entry.st_ino) + " " +
                        std::to_string(entry.st_size) + " " +
                        std::to_string(entry.st_mtim.tv_sec) + "." +
                        std::to_string(entry.st_mtim.tv_nsec) + " ";
    if (S_ISLNK(entry.st_mode)) {
      facts += std::filesystem::read_symlink(it->path(), ignored).string();
    } else if (S_ISREG(entry.st_mode)) {
      facts += ReadBytes(path);
    }
    seen[path] = facts;
  }
  return seen;
}

void RunUserCases(const std::vector<UserCase>& cases, DryRunFirst dry_run_first) {
  for (const UserCase& row : cases) {
    SCOPED_TRACE(row.why);
    ScratchFolder folder;
    ASSERT_EQ(chmod(folder.path().c_str(), 0755), 0);
    row.make(folder);
    const std::string drop = folder.File(row.drop);
    if (dry_run_first == DryRunFirst::kYes) {
      const auto before = Snapshot(folder.path());
      const SkipReason previewed = ConvertAs(row.as, drop, row.overwrite, true);
      // Comparing texts makes a failure print the reasons in words; the std::string on one side
      // ensures that characters are compared, not pointers.
      EXPECT_EQ(SkipReasonText(previewed), std::string(SkipReasonText(row.expected))) << "dry run";
      EXPECT_EQ(Snapshot(folder.path()), before) << "the dry run changed something";
    }
    const SkipReason got = ConvertAs(row.as, drop, row.overwrite);
    EXPECT_EQ(SkipReasonText(got), std::string(SkipReasonText(row.expected)));
    row.check(folder);
  }
}

#endif

}  // namespace pagewash::testing
