// What a conversion on Linux may and may not touch: links, other users'
// files in shared folders, modes and groups, files held open, FIFOs, long
// names, files that change between the look and the open. Cases that need
// other users run the helper program under spare user ids through setpriv
// when the test runs as root, and are skipped otherwise.

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/conversion_batch.h"
#include "core/convert.h"
#include "core/files/file_io.h"
#include "core/files/file_io_common.h"
#include "core/files/linux/leftover_names_linux.h"
#include "core/files/testing_hooks.h"
#include "tests/core/convert_test_files.h"
#include "tests/support/page_conversion.h"

#if defined(__SANITIZE_ADDRESS__)
#define PAGEWASH_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PAGEWASH_ADDRESS_SANITIZER 1
#endif
#endif

namespace pagewash {
namespace {

using test_support::AsUser;
using test_support::ChildOutput;
using test_support::Convert;
using test_support::RunProgram;
using test_support::StartProgram;
using test_support::WaitForExit;
using test_support::kPage;
using test_support::kStripped;
using testing::ChildCommand;
using testing::ConvertAs;
using testing::DryRunFirst;
using testing::Entry;
using testing::Look;
using testing::MakeFile;
using testing::MakeFolder;
using testing::MakeLink;
using testing::NamesIn;
using testing::NoOtherUsers;
using testing::ReadBytes;
using testing::ReasonFromChild;
using testing::RunUserCases;
using testing::ScratchFolder;
using testing::SetMode;
using testing::Snapshot;
using testing::User;
using testing::UserCase;
using testing::WriteBytes;

// ---------------------------------------------------------------------------
// Other users, through setpriv

const User kVictim{62001, 62001, {}};
const User kAttacker{62002, 62002, {}};
constexpr gid_t kSharedGroup = 62100;

// Runs `command` as `user` (nullptr: as root) with its output thrown away;
// its exit code, or -1 when it did not exit.
int RunAs(const User* user, const std::vector<std::string>& command) {
  return RunProgram(user != nullptr ? AsUser(*user, command) : command, ChildOutput::kDiscarded);
}

// Whether `user` can open `path` and read it to the end.
bool CanRead(const User& user, const std::string& path) {
  return RunAs(&user, {"/bin/cat", path}) == 0;
}

// Sets an ACL with setfacl (`-m ENTRIES`, or `-d -m ENTRIES` for a folder's
// default ACL).
void Acl(const std::string& path, const std::string& entries, bool default_acl) {
  std::vector<std::string> args = {"/usr/bin/setfacl"};
  if (default_acl) args.push_back("-d");
  args.insert(args.end(), {"-m", entries, path});
  ASSERT_EQ(RunAs(nullptr, args), 0) << "setfacl " << entries << " " << path;
}

// Whether the file has an access ACL beyond its mode bits.
bool HasExtendedAcl(const std::string& path) {
  return getxattr(path.c_str(), "system.posix_acl_access", nullptr, 0) >= 0;
}

// Why ACLs cannot be set here, or empty when they can.
std::string NoAcls() {
  if (access("/usr/bin/setfacl", X_OK) != 0) return "no /usr/bin/setfacl (package acl)";
  ScratchFolder probe;
  WriteBytes(probe.File("probe"), "");
  if (RunAs(nullptr, {"/usr/bin/setfacl", "-m", "u:62099:r", probe.File("probe")}) != 0) {
    return "the scratch file system keeps no ACLs";
  }
  return "";
}

TEST(ConvertAsUsersTest, WritesOnlyWhatTheUserMayReplace) {
  const std::string why_not = NoOtherUsers();
  if (!why_not.empty()) GTEST_SKIP() << why_not;
  const uid_t v = kVictim.uid, a = kAttacker.uid;
  // A sticky shared folder like /tmp, a private home of the victim's with a
  // file the attacker would like to have overwritten.
  const auto shared_and_home = [=](const ScratchFolder& f, uid_t home_owner) {
    MakeFolder(f.File("shared"), 0, 0, 01777);
    MakeFolder(f.File("home"), home_owner, home_owner, 0700);
    MakeFile(f.File("home/.profile"), "profile", home_owner, home_owner, 0644);
  };
  const auto profile_kept = [](const ScratchFolder& f) {
    EXPECT_EQ(ReadBytes(f.File("home/.profile")), "profile");
    EXPECT_FALSE(Look(f.File("home/.profile")).link);
  };
  const User member{62003, 62003, {kSharedGroup}};
  // The victim's private home with a page, and open/d a link to it:
  // `link_owner`'s link in a folder of `open_owner`'s.
  const auto home_behind_link = [=](uid_t open_owner, uid_t link_owner) {
    return [=](const ScratchFolder& f) {
      MakeFolder(f.File("open"), open_owner, open_owner, 0755);
      MakeFolder(f.File("home"), v, v, 0700);
      MakeFile(f.File("home/page.html"), kPage, v, v, 0644);
      MakeLink("../home", f.File("open/d"), link_owner);
    };
  };
  // Links are judged before the kernel would follow them, whatever
  // fs.protected_symlinks says.
  const SkipReason refused_link = SkipReason::kUnsafeLink;
  const User setid_owner{62004, kSharedGroup, {}};

  const std::vector<UserCase> cases = {
      {"another user's link planted at the \"~\" name in a sticky folder", false,
       "shared/page.html", SkipReason::kUnsafeLink, &kVictim,
       [=](const ScratchFolder& f) {
         shared_and_home(f, v);
         MakeFile(f.File("shared/page.html"), kPage, v, v, 0644);
         MakeLink("../home/.profile", f.File("shared/~page.html"), a);
       },
       [=](const ScratchFolder& f) {
         profile_kept(f);
         EXPECT_TRUE(Look(f.File("shared/~page.html")).link);
       }},
      {"the same link, root converting: the link itself is replaced", false,
       "shared/page.html", SkipReason::kNone, nullptr,
       [=](const ScratchFolder& f) {
         shared_and_home(f, 0);
         MakeFile(f.File("shared/page.html"), kPage, v, v, 0644);
         MakeLink("../home/.profile", f.File("shared/~page.html"), a);
       },
       [=](const ScratchFolder& f) {
         profile_kept(f);
         EXPECT_FALSE(Look(f.File("shared/~page.html")).link);
         EXPECT_EQ(ReadBytes(f.File("shared/~page.html")), kStripped);
       }},
      {"a link of the user's own at the \"~\" name in a sticky folder is replaced", false,
       "shared/page.html", SkipReason::kNone, &kVictim,
       [=](const ScratchFolder& f) {
         shared_and_home(f, v);
         MakeFile(f.File("shared/page.html"), kPage, v, v, 0644);
         MakeLink("../home/.profile", f.File("shared/~page.html"), v);
       },
       [=](const ScratchFolder& f) {
         profile_kept(f);
         EXPECT_EQ(ReadBytes(f.File("shared/~page.html")), kStripped);
         EXPECT_EQ(Look(f.File("shared/~page.html")).owner, v);
       }},
      {"a dropped link of another user in a sticky folder is not followed", true,
       "shared/page.html", refused_link, &kVictim,
       [=](const ScratchFolder& f) {
         shared_and_home(f, v);
         MakeLink("../home/.profile", f.File("shared/page.html"), a);
       },
       [=](const ScratchFolder& f) {
         profile_kept(f);
         EXPECT_TRUE(Look(f.File("shared/page.html")).link);
       }},
      {"a dropped link of the user's own in a sticky folder is followed", true,
       "shared/page.html", SkipReason::kNone, &kVictim,
       [=](const ScratchFolder& f) {
         shared_and_home(f, v);
         MakeFile(f.File("home/page.html"), kPage, v, v, 0644);
         MakeLink("../home/page.html", f.File("shared/page.html"), v);
       },
       [=](const ScratchFolder& f) {
         EXPECT_EQ(ReadBytes(f.File("home/page.html")), kStripped);
         EXPECT_TRUE(Look(f.File("shared/page.html")).link);
       }},
      {"a dropped link of the sticky folder's owner is followed", true,
       "shared/page.html", SkipReason::kNone, &kVictim,
       [=](const ScratchFolder& f) {
         shared_and_home(f, v);
         MakeFile(f.File("home/page.html"), kPage, v, v, 0644);
         MakeLink("../home/page.html", f.File("shared/page.html"), 0);
       },
       [=](const ScratchFolder& f) {
         EXPECT_EQ(ReadBytes(f.File("home/page.html")), kStripped);
       }},
      {"a dropped link of another user outside sticky folders is followed", true,
       "open/page.html", SkipReason::kNone, &kVictim,
       [=](const ScratchFolder& f) {
         MakeFolder(f.File("open"), a, a, 0755);
         MakeFolder(f.File("home"), v, v, 0700);
         MakeFile(f.File("home/page.html"), kPage, v, v, 0644);
         MakeLink("../home/page.html", f.File("open/page.html"), a);
       },
       [=](const ScratchFolder& f) {
         EXPECT_EQ(ReadBytes(f.File("home/page.html")), kStripped);
       }},
      {"another user's writable file in a sticky folder cannot be replaced", true,
       "shared/page.html", SkipReason::kCannotCreate, &kVictim,
       [=](const ScratchFolder& f) {
         MakeFolder(f.File("shared"), 0, 0, 01777);
         MakeFile(f.File("shared/page.html"), kPage, a, a, 0666);
       },
       [=](const ScratchFolder& f) {
         EXPECT_EQ(ReadBytes(f.File("shared/page.html")), kPage);
         EXPECT_EQ(NamesIn(f.path() / "shared"), (std::set<std::string>{"page.html"}));
       }},
      {"a folder the user may not write: nothing beside the file can be made", true,
       "locked/page.html", SkipReason::kCannotCreate, &kVictim,
       [=](const ScratchFolder& f) {
         MakeFolder(f.File("locked"), 0, 0, 0755);
         MakeFile(f.File("locked/page.html"), kPage, v, v, 0666);
       },
       [=](const ScratchFolder& f) {
         EXPECT_EQ(ReadBytes(f.File("locked/page.html")), kPage);
       }},
      {"another user's private file cannot be read", true, "open/page.html",
       SkipReason::kAccessDenied, &kVictim,
       [=](const ScratchFolder& f) {
         MakeFolder(f.File("open"), 0, 0, 0777);
         MakeFile(f.File("open/page.html"), kPage, a, a, 0600);
       },
       [=](const ScratchFolder& f) {
         EXPECT_EQ(ReadBytes(f.File("open/page.html")), kPage);
         EXPECT_EQ(NamesIn(f.path() / "open"), (std::set<std::string>{"page.html"}));
       }},
      {"another user's file that the user may read but not write", true, "open/page.html",
       SkipReason::kReadOnly, &kVictim,
       [=](const ScratchFolder& f) {
         MakeFolder(f.File("open"), 0, 0, 0777);
         MakeFile(f.File("open/page.html"), kPage, a, a, 0644);
       },
       [=](const ScratchFolder& f) {
         EXPECT_EQ(ReadBytes(f.File("open/page.html")), kPage);
         EXPECT_EQ(Look(f.File("open/page.html")).owner, a);
       }},
      {"a private input gives a private \"~\" file", false, "home/page.html",
       SkipReason::kNone, &kVictim,
       [=](const ScratchFolder& f) {
         MakeFolder(f.File("home"), v, v, 0755);
         MakeFile(f.File("home/page.html"), kPage, v, v, 0600);
       },
       [=](const ScratchFolder& f) {
         const Entry made = Look(f.File("home/~page.html"));
         EXPECT_EQ(made.mode, mode_t{0600});
         EXPECT_EQ(made.owner, v);
       }},
      {"a rewritten file of the user's own keeps its set-id bits", true, "home/tool",
       SkipReason::kNone, &setid_owner,
       [=](const ScratchFolder& f) {
         MakeFolder(f.File("home"), setid_owner.uid, kSharedGroup, 0755);
         MakeFile(f.File("home/tool"), kPage, setid_owner.uid, kSharedGroup, 06755);
       },
       [=](const ScratchFolder& f) {
         const Entry made = Look(f.File("home/tool"));
         EXPECT_EQ(made.mode, mode_t{06755});
         EXPECT_EQ(ReadBytes(f.File("home/tool")), kStripped);
       }},
      {"another user's group-writable file keeps its group and mode", true,
       "team/page.html", SkipReason::kNone, &member,
       [=](const ScratchFolder& f) {
         MakeFolder(f.File("team"), a, kSharedGroup, 0775);
         MakeFile(f.File("team/page.html"), kPage, a, kSharedGroup, 0664);
       },
       [=](const ScratchFolder& f) {
         const Entry made = Look(f.File("team/page.html"));
         EXPECT_EQ(made.group, kSharedGroup);
         EXPECT_EQ(made.mode, mode_t{0664});
         EXPECT_EQ(made.owner, member.uid);  // only root may give it back
         EXPECT_EQ(ReadBytes(f.File("team/page.html")), kStripped);
       }},
      {"another user's link in a folder component is not followed", true, "open/d/page.html",
       SkipReason::kUnsafeLink, &kVictim,
       home_behind_link(0, a),
       [=](const ScratchFolder& f) { EXPECT_EQ(ReadBytes(f.File("home/page.html")), kPage); }},
      {"another user's folder link in a sticky folder (/tmp/d -> victim/)", true,
       "shared/d/page.html", SkipReason::kUnsafeLink, &kVictim,
       [=](const ScratchFolder& f) {
         shared_and_home(f, v);
         MakeFile(f.File("home/page.html"), kPage, v, v, 0644);
         MakeLink("../home", f.File("shared/d"), a);
       },
       [=](const ScratchFolder& f) {
         EXPECT_EQ(ReadBytes(f.File("home/page.html")), kPage);
         EXPECT_EQ(NamesIn(f.path() / "home"), (std::set<std::string>{".profile", "page.html"}));
       }},
      {"another user's folder link does not steer root either", false, "open/d/page.html",
       SkipReason::kUnsafeLink, nullptr,
       home_behind_link(a, a),
       [=](const ScratchFolder& f) {
         EXPECT_EQ(NamesIn(f.path() / "home"), (std::set<std::string>{"page.html"}));
       }},
      {"a folder link of the user's own is followed", true, "open/d/page.html",
       SkipReason::kNone, &kVictim,
       home_behind_link(v, v),
       [=](const ScratchFolder& f) { EXPECT_EQ(ReadBytes(f.File("home/page.html")), kStripped); }},
      {"a folder link of root's is followed, through a chain of folders", true,
       "open/d/sub/page.html", SkipReason::kNone, &kVictim,
       [=](const ScratchFolder& f) {
         MakeFolder(f.File("open"), 0, 0, 0755);
         MakeFolder(f.File("home"), v, v, 0700);
         MakeFolder(f.File("home/sub"), v, v, 0700);
         MakeFile(f.File("home/sub/page.html"), kPage, v, v, 0644);
         MakeLink(f.File("home"), f.File("open/d"), 0);
       },
       [=](const ScratchFolder& f) {
         EXPECT_EQ(ReadBytes(f.File("home/sub/page.html")), kStripped);
       }},
      {"a set-user-id bit does not pass to another owner", true, "team/tool",
       SkipReason::kNone, &member,
       [=](const ScratchFolder& f) {
         MakeFolder(f.File("team"), a, kSharedGroup, 0775);
         MakeFile(f.File("team/tool"), kPage, a, kSharedGroup, 04775);
       },
       [=](const ScratchFolder& f) {
         EXPECT_EQ(Look(f.File("team/tool")).mode, mode_t{0775});
       }},
  };
  RunUserCases(cases, DryRunFirst::kYes);
}

// The group, mode and ACL of a new file come from the input (or from the
// file a rewrite replaces), never from the folder: a set-group-ID folder or
// a default ACL of another user's must not let that user read what only
// the input's readers could.
TEST(ConvertAsUsersTest, PermissionsComeFromTheInputNeverTheFolder) {
  std::string why_not = NoOtherUsers();
  if (why_not.empty()) why_not = NoAcls();
  if (!why_not.empty()) GTEST_SKIP() << why_not;
  const uid_t v = kVictim.uid, a = kAttacker.uid;
  const mode_t umask_now = umask(0);
  umask(umask_now);
  const User reader{62003, 62003, {}};
  // A folder of the attacker's that passes its group on to new files.
  const auto setgid_drop = [=](const ScratchFolder& f) { MakeFolder(f.File("drop"), a, a, 02775); };
  // A folder of the attacker's whose default ACL would let them read.
  const auto acl_drop = [=](const ScratchFolder& f) {
    MakeFolder(f.File("drop"), a, a, 0755);
    Acl(f.File("drop"), "u:" + std::to_string(a) + ":rwx", true);
  };
  // Made there, it would get the default ACL too; moved in, it has none.
  const auto private_page = [=](const ScratchFolder& f) {
    MakeFile(f.File("drop/page.html"), kPage, v, v, 0640);
    ASSERT_EQ(RunAs(nullptr, {"/usr/bin/setfacl", "-b", f.File("drop/page.html")}), 0);
    ASSERT_FALSE(CanRead(kAttacker, f.File("drop/page.html")));
  };
  // What the victim's private page must stay: theirs, not the attacker's.
  const auto kept_from_attacker = [=](const std::string& path, mode_t mode) {
    const Entry made = Look(path);
    EXPECT_EQ(made.group, gid_t{v});
    EXPECT_EQ(made.mode, mode);
    EXPECT_FALSE(HasExtendedAcl(path));
    EXPECT_FALSE(CanRead(kAttacker, path));
    EXPECT_EQ(ReadBytes(path), kStripped);
  };
  // The victim's private page in either folder, converted by root: the
  // "~" file or the rewritten one.
  struct Drop {
    const char* where;
    std::function<void(const ScratchFolder&)> make;
  };
  const Drop drops[] = {
      {"another user's set-group-ID folder", setgid_drop},
      {"a folder with another user's default ACL", acl_drop},
  };
  std::vector<UserCase> cases;
  for (const Drop& drop : drops) {
    for (const bool overwrite : {false, true}) {
      const std::string made = overwrite ? "drop/page.html" : "drop/~page.html";
      const mode_t mode = overwrite ? 0640 : 0640 & ~umask_now;
      cases.push_back({std::string(overwrite ? "a rewritten file" : "a \"~\" file") + " in " +
                           drop.where,
                       overwrite, "drop/page.html", SkipReason::kNone, nullptr,
                       [=, make_drop = drop.make](const ScratchFolder& f) {
                         make_drop(f);
                         private_page(f);
                       },
                       [=](const ScratchFolder& f) { kept_from_attacker(f.File(made), mode); }});
    }
  }
  // The victim's page with an ACL entry that lets the reader read it.
  const auto page_for_reader = [=](const ScratchFolder& f) {
    MakeFolder(f.File("home"), v, v, 0755);
    MakeFile(f.File("home/page.html"), kPage, v, v, 0640);
    Acl(f.File("home/page.html"), "u:" + std::to_string(reader.uid) + ":r", false);
  };
  const auto only_reader_reads = [=](const std::string& path) {
    EXPECT_TRUE(HasExtendedAcl(path));
    EXPECT_TRUE(CanRead(reader, path));
    EXPECT_FALSE(CanRead(kAttacker, path));
  };
  cases.insert(cases.end(), {
      {"a planted link to a private file in a set-group-ID folder", false, "drop/evil.html",
       SkipReason::kNone, nullptr,
       [=](const ScratchFolder& f) {
         setgid_drop(f);
         MakeFolder(f.File("home"), v, v, 0755);
         MakeFile(f.File("home/secret"), kPage, v, v, 0640);
         MakeLink("../home/secret", f.File("drop/evil.html"), a);
       },
       [=](const ScratchFolder& f) {
         kept_from_attacker(f.File("drop/~evil.html"), 0640 & ~umask_now);
       }},
      {"the same for a user converting their own file", false, "drop/page.html",
       SkipReason::kNone, &kVictim,
       [=](const ScratchFolder& f) {
         MakeFolder(f.File("drop"), a, a, 02777);
         Acl(f.File("drop"), "u:" + std::to_string(a) + ":rwx", true);
         private_page(f);
       },
       [=](const ScratchFolder& f) {
         kept_from_attacker(f.File("drop/~page.html"), 0640 & ~umask_now);
       }},
      {"the input's ACL goes to its \"~\" file", false, "home/page.html", SkipReason::kNone,
       nullptr, page_for_reader,
       [=](const ScratchFolder& f) { only_reader_reads(f.File("home/~page.html")); }},
      {"a rewritten file keeps its ACL", true, "home/page.html", SkipReason::kNone, nullptr,
       page_for_reader,
       [=](const ScratchFolder& f) {
         only_reader_reads(f.File("home/page.html"));
         EXPECT_EQ(ReadBytes(f.File("home/page.html")), kStripped);
       }},
      {"an input's group the user may not give: their own, without group access", false,
       "mine/page.html", SkipReason::kNone, &kVictim,
       [=](const ScratchFolder& f) {
         MakeFolder(f.File("mine"), v, v, 0755);
         MakeFile(f.File("mine/page.html"), kPage, a, kSharedGroup, 0664);
       },
       [=](const ScratchFolder& f) {
         const Entry made = Look(f.File("mine/~page.html"));
         EXPECT_EQ(made.group, gid_t{v});
         EXPECT_EQ(made.mode, mode_t{0604} & ~umask_now);
       }},
  });
  RunUserCases(cases, DryRunFirst::kNo);
}

// The permissions of one class of an access ACL as the kernel keeps them
// (the xattr's own layout: a version, then tag, permissions, id for each
// entry); -1 where there is no such entry.
int AclPermissions(const std::string& path, std::uint16_t tag) {
  unsigned char raw[512];
  const ssize_t size = getxattr(path.c_str(), "system.posix_acl_access", raw, sizeof raw);
  for (ssize_t at = 4; size > 0 && at + 8 <= size; at += 8) {
    const std::uint16_t entry_tag = static_cast<std::uint16_t>(raw[at] | raw[at + 1] << 8);
    if (entry_tag == tag) return raw[at + 2] | raw[at + 3] << 8;
  }
  return -1;
}
constexpr std::uint16_t kAclGroupObject = 0x04, kAclMask = 0x10;

// The umask of the conversion (027 here, so that it shows in every class
// it touches) on each path that sets permissions after the making, and
// the group class where the group is not the input's.
TEST(ConvertAsUsersTest, TheUmaskAndTheGroupClassOnEveryPathThatSetsPermissions) {
  std::string why_not = NoOtherUsers();
  if (why_not.empty()) why_not = NoAcls();
  if (!why_not.empty()) GTEST_SKIP() << why_not;
  const uid_t v = kVictim.uid;
  const User reader{62003, 62003, {}};
  const mode_t umask_before = umask(027);
  const auto in_home = [=](mode_t mode, gid_t group) {
    return [=](const ScratchFolder& f) {
      MakeFolder(f.File("home"), v, v, 0755);
      MakeFile(f.File("home/page.html"), kPage, v, group, mode);
    };
  };
  const auto mode_is = [](const std::string& name, mode_t mode, gid_t group) {
    return [=](const ScratchFolder& f) {
      const Entry made = Look(f.File(name));
      EXPECT_EQ(made.mode, mode);
      EXPECT_EQ(made.group, group);
      EXPECT_EQ(ReadBytes(f.File(name)), kStripped);
    };
  };
  const std::vector<UserCase> cases = {
      {"a \"~\" file given the input's group (not root's): the umask still", false,
       "home/page.html", SkipReason::kNone, nullptr, in_home(0666, kSharedGroup),
       mode_is("home/~page.html", 0640, kSharedGroup)},
      {"a \"~\" file given the input's ACL: the umask, and the mask narrowed, not the group "
       "entry",
       false, "home/page.html", SkipReason::kNone, nullptr,
       [=](const ScratchFolder& f) {
         in_home(0660, v)(f);
         Acl(f.File("home/page.html"), "u:" + std::to_string(reader.uid) + ":rw", false);
       },
       [=](const ScratchFolder& f) {
         mode_is("home/~page.html", 0640, v)(f);
         EXPECT_EQ(AclPermissions(f.File("home/~page.html"), kAclMask), 4);
         EXPECT_EQ(AclPermissions(f.File("home/~page.html"), kAclGroupObject), 6);
       }},
      {"a rewrite by a user who may not give the input's group: their own, without group "
       "access",
       true, "home/page.html", SkipReason::kNone, &kVictim, in_home(0664, kSharedGroup),
       mode_is("home/page.html", 0604, v)},
  };
  RunUserCases(cases, DryRunFirst::kNo);
  // Named from the start, the new file is made private and given the
  // input's mode less the umask afterwards: the umask that this process
  // started with, read once at its start.
  file_io::SetNoUnnamedFilesForTesting(true);
  RunUserCases({{"a \"~\" file named from the start", false, "home/page.html",
                 SkipReason::kNone, nullptr, in_home(0666, v),
                 mode_is("home/~page.html", 0666 & ~umask_before, v)}},
               DryRunFirst::kNo);
  file_io::SetNoUnnamedFilesForTesting(false);
  umask(umask_before);
}

// ---------------------------------------------------------------------------
// A dry run, and files left as they are

TEST(ConvertFileLinuxTest, ADryRunGivesTheRealRunsOutcomeAndChangesNothing) {
  struct DryRunCase {
    const char* why;
    bool overwrite;
    const char* input;
    SkipReason expected;
    std::function<void(const ScratchFolder&)> make;
    bool hold_output_open = false;  // for writing, by another descriptor
  };
  const std::string long_name = std::string(250, 'n') + ".html";  // its "~" name is 256 bytes
  const DryRunCase cases[] = {
      {"a file that converts, rewritten", true, "page.html", SkipReason::kNone,
       [](const ScratchFolder& f) { WriteBytes(f.File("page.html"), kPage); }},
      {"a file that converts, \"~\" file", false, "page.html", SkipReason::kNone,
       [](const ScratchFolder& f) { WriteBytes(f.File("page.html"), kPage); }},
      {"nothing at the path", false, "page.html", SkipReason::kMissing,
       [](const ScratchFolder&) {}},
      {"a FIFO dropped", false, "page.html", SkipReason::kNotRegularFile,
       [](const ScratchFolder& f) { ASSERT_EQ(mkfifo(f.File("page.html").c_str(), 0644), 0); }},
      {"read-only by its mode", true, "page.html", SkipReason::kReadOnly,
       [](const ScratchFolder& f) {
         WriteBytes(f.File("page.html"), kPage);
         SetMode(f.File("page.html"), 0444);
       }},
      {"a folder at the \"~\" name", false, "page.html", SkipReason::kFolder,
       [](const ScratchFolder& f) {
         WriteBytes(f.File("page.html"), kPage);
         std::filesystem::create_directory(f.path() / "~page.html");
       }},
      {"a FIFO at the \"~\" name", false, "page.html", SkipReason::kNotRegularFile,
       [](const ScratchFolder& f) {
         WriteBytes(f.File("page.html"), kPage);
         ASSERT_EQ(mkfifo(f.File("~page.html").c_str(), 0644), 0);
       }},
      {"the input at its \"~\" name", false, "page.html", SkipReason::kInputAtOutputName,
       [](const ScratchFolder& f) {
         WriteBytes(f.File("page.html"), kPage);
         std::filesystem::create_hard_link(f.File("page.html"), f.File("~page.html"));
       }},
      {"a \"~\" name too long", false, long_name.c_str(), SkipReason::kNameTooLong,
       [&](const ScratchFolder& f) { WriteBytes(f.File(long_name), kPage); }},
      {"the \"~\" file held open for writing", false, "page.html", SkipReason::kHeldOpen,
       [](const ScratchFolder& f) {
         WriteBytes(f.File("page.html"), kPage);
         WriteBytes(f.File("~page.html"), "old");
       },
       true},
      {"the input held open for writing", true, "page.html", SkipReason::kHeldOpen,
       [](const ScratchFolder& f) { WriteBytes(f.File("page.html"), kPage); }, true},
  };
  for (const DryRunCase& row : cases) {
    SCOPED_TRACE(row.why);
    ScratchFolder folder;
    row.make(folder);
    const std::string input = folder.File(row.input);
    const std::string output = row.overwrite ? input : folder.File(std::string("~") + row.input);
    const int holder = row.hold_output_open ? open(output.c_str(), O_WRONLY) : -1;
    if (row.hold_output_open) {
      ASSERT_GE(holder, 0);
    }
    const auto before = Snapshot(folder.path());
    const ConversionOutcome previewed =
        ConvertFileWithOutcome(input, ConversionOptions{row.overwrite, true, false});
    EXPECT_EQ(Snapshot(folder.path()), before) << "the dry run changed something";
    const ConversionOutcome real =
        ConvertFileWithOutcome(input, ConversionOptions{row.overwrite, false, false});
    if (holder >= 0) close(holder);
    EXPECT_EQ(SkipReasonText(previewed.skipped), std::string(SkipReasonText(row.expected)));
    EXPECT_EQ(SkipReasonText(real.skipped), std::string(SkipReasonText(row.expected)));
    EXPECT_EQ(previewed.blocks_removed, real.blocks_removed);
    EXPECT_EQ(previewed.bytes_removed, real.bytes_removed);
  }
}

TEST(ConvertFileLinuxTest, KeepsAnUnchangedFileExactlyAsItIsWhenAsked) {
  struct Row {
    const char* why;
    std::string content;
    bool overwrite;
    bool keep_unchanged;
    bool same_inode;  // the name still holds the very file it held
  };
  // Big enough to be mapped rather than read.
  const std::string big_plain(std::size_t{5} << 20, 'x');
  const Row rows[] = {
      {"nothing to remove, kept", "plain text", true, true, true},
      {"nothing to remove, not asked: rewritten", "plain text", true, false, false},
      {"a block to remove: rewritten all the same", "a<script>b</script>c", true, true, false},
      {"5 MiB, nothing to remove, kept", big_plain, true, true, true},
      {"5 MiB, nothing to remove, not asked: rewritten", big_plain, true, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    ScratchFolder folder;
    const std::string input = folder.File("page.html");
    WriteBytes(input, row.content);
    // A time in the past, which any rewrite would change.
    const struct timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, input.c_str(), past, 0), 0);
    struct stat old_entry, new_entry;
    ASSERT_EQ(stat(input.c_str(), &old_entry), 0);
    const ConversionOutcome outcome =
        ConvertFileWithOutcome(input, ConversionOptions{row.overwrite, false, row.keep_unchanged});
    EXPECT_EQ(outcome.skipped, SkipReason::kNone);
    ASSERT_EQ(stat(input.c_str(), &new_entry), 0);
    EXPECT_EQ(new_entry.st_ino == old_entry.st_ino, row.same_inode);
    EXPECT_EQ(new_entry.st_mtim.tv_sec == past[1].tv_sec, row.same_inode);
    const std::string& content = row.content;
    EXPECT_TRUE(ReadBytes(input) == (content == kPage ? kStripped : content));
    EXPECT_EQ(outcome.blocks_removed, content == kPage ? 1 : 0);
  }
  // Without overwrite the "~" file is written as always.
  ScratchFolder folder;
  WriteBytes(folder.File("page.html"), "plain text");
  EXPECT_EQ(ConvertFileWithOutcome(folder.File("page.html"), ConversionOptions{false, false, true})
                .skipped,
            SkipReason::kNone);
  EXPECT_EQ(ReadBytes(folder.File("~page.html")), "plain text");
}

// ---------------------------------------------------------------------------
// Files held open for writing

// A page to convert and the file its conversion writes: the page itself
// when overwriting, else its "~" file, which holds an earlier output.
struct PageAndOutput {
  explicit PageAndOutput(bool overwrite)
      : input(folder.File("page.html")), output(overwrite ? input : folder.File("~page.html")) {
    WriteBytes(input, kPage);
    if (!overwrite) WriteBytes(output, "old");
  }
  ScratchFolder folder;
  const std::string input;
  const std::string output;
};

TEST(ConvertFileLinuxTest, LeavesAFileHeldOpenForWritingUntouched) {
  for (const bool overwrite : {true, false}) {
    SCOPED_TRACE(overwrite ? "input held, overwrite" : "\"~\" file held");
    const PageAndOutput files(overwrite);
    const std::string& input = files.input;
    const std::string& held = files.output;
    const std::string before = ReadBytes(held);
    {
      // As another program's would, this descriptor keeps the read lease
      // from being granted.
      const int writer = open(held.c_str(), O_WRONLY);
      ASSERT_GE(writer, 0);
      EXPECT_EQ(Convert(input, overwrite), SkipReason::kHeldOpen);
      close(writer);
    }
    EXPECT_EQ(ReadBytes(held), before);
    // Closed, it is converted: the writer was the reason.
    EXPECT_EQ(Convert(input, overwrite), SkipReason::kNone);
    EXPECT_EQ(ReadBytes(held), kStripped);
  }
}

TEST(ConvertAsUsersTest, AFileOfAnotherOwnerHeldOpenCannotBeTold) {
  const std::string why_not = NoOtherUsers();
  if (!why_not.empty()) GTEST_SKIP() << why_not;
  // Only a file's owner may take a lease on it; for anyone else the
  // converter cannot tell, and a plain write would go through as well.
  ScratchFolder folder;
  ASSERT_EQ(chmod(folder.path().c_str(), 0755), 0);
  MakeFolder(folder.File("open"), 0, 0, 0777);
  const std::string input = folder.File("open/page.html");
  MakeFile(input, kPage, kAttacker.uid, kAttacker.gid, 0666);
  const int writer = open(input.c_str(), O_WRONLY);
  ASSERT_GE(writer, 0);
  EXPECT_EQ(ConvertAs(&kVictim, input, true), SkipReason::kNone);
  close(writer);
  EXPECT_EQ(ReadBytes(input), kStripped);
}

// A leftover is swept only when its maker is gone. A process of another
// user is one this user may not signal (EPERM): alive, whatever the kernel
// let it ask; only "no such process" tells that it ended.
TEST(ConvertAsUsersTest, ALeftoverOfAnotherUsersLiveProcessStays) {
  const std::string why_not = NoOtherUsers();
  if (!why_not.empty()) GTEST_SKIP() << why_not;
  ASSERT_NE(file_io::ThisBootTag(), 0u) << "no boot id to test with";
  ScratchFolder folder;
  ASSERT_EQ(chmod(folder.path().c_str(), 0755), 0);
  MakeFolder(folder.File("mine"), kVictim.uid, kVictim.gid, 0755);
  // Made by this test's process (root, alive), and by one that ended.
  const pid_t ended = test_support::EndedProcessId();
  ASSERT_GT(ended, 0);
  const std::string alive_ones =
      folder.File("mine/" + file_io::MakerStampedName(static_cast<std::uint32_t>(getpid()),
                                                   file_io::ThisBootTag()));
  const std::string ended_ones =
      folder.File("mine/" + file_io::MakerStampedName(static_cast<std::uint32_t>(ended),
                                                   file_io::ThisBootTag()));
  MakeFile(alive_ones, "part", kVictim.uid, kVictim.gid, 0600);
  MakeFile(ended_ones, "part", kVictim.uid, kVictim.gid, 0600);
  MakeFile(folder.File("mine/page.html"), kPage, kVictim.uid, kVictim.gid, 0644);
  EXPECT_EQ(ConvertAs(&kVictim, folder.File("mine/page.html"), true), SkipReason::kNone);
  EXPECT_EQ(ReadBytes(folder.File("mine/page.html")), kStripped);
  EXPECT_TRUE(std::filesystem::exists(alive_ones)) << "a live process's new file was swept";
  EXPECT_FALSE(std::filesystem::exists(ended_ones)) << "the folder was not swept";
}

// ---------------------------------------------------------------------------
// Looking before opening

TEST(ConvertFileLinuxTest, NeverOpensAFifoWithAWaitingWriter) {
  ScratchFolder folder;
  const std::string fifo = folder.File("fifo.html");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  test_support::Child writer = test_support::Child::Fork([&] {
    // Blocks until a reader opens the FIFO.
    const int end = open(fifo.c_str(), O_WRONLY);
    return end >= 0 && write(end, "x", 1) == 1 ? 0 : 1;
  });
  ASSERT_TRUE(writer.started());
  // The child does nothing but that open: asleep, it waits in it.
  const auto asleep = [&writer] {
    std::ifstream stat("/proc/" + std::to_string(writer.pid()) + "/stat");
    std::string pid, name, state;
    return stat >> pid >> name >> state && state == "S";
  };
  for (int waited_ms = 0; !asleep() && waited_ms < 5000; waited_ms += 10) usleep(10000);
  ASSERT_TRUE(asleep()) << "the writer does not wait in its open";
  for (const bool overwrite : {false, true}) {
    EXPECT_EQ(Convert(fifo, overwrite), SkipReason::kNotRegularFile);
  }
  EXPECT_TRUE(writer.Running()) << "the writer was released";
  // Releases it ourselves.
  const int reader = open(fifo.c_str(), O_RDONLY);
  ASSERT_GE(reader, 0);
  writer.Wait();
  close(reader);
  EXPECT_EQ(NamesIn(folder.path()), (std::set<std::string>{"fifo.html"}));
}

TEST(ConvertFileLinuxTest, SkipsASocket) {
  ScratchFolder folder;
  const std::string path = folder.File("socket.html");
  const int listening = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listening, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  for (const bool overwrite : {false, true}) {
    EXPECT_EQ(Convert(path, overwrite), SkipReason::kNotRegularFile);
  }
  close(listening);
  EXPECT_EQ(NamesIn(folder.path()), (std::set<std::string>{"socket.html"}));
}

// The file that the hook below puts in the place of the path it is given,
// at the moment `swap_when`.
std::string swap_in;
file_io::seam::Moment swap_when;

void SwapIn(file_io::seam::Moment moment, const std::string& path) {
  if (moment == swap_when) std::filesystem::rename(swap_in, path);
}

// Turns the hook off again however the test ends.
struct Swap {
  Swap(file_io::seam::Moment when, const std::string& file) {
    swap_when = when;
    swap_in = file;
    file_io::SetHookForTesting(SwapIn);
  }
  ~Swap() { file_io::SetHookForTesting(nullptr); }
};

// `replacement` takes the input's place at `moment`: the conversion gives
// up, leaves it as it is and makes nothing beside it.
void ExpectReplacementLeftAlone(file_io::seam::Moment moment, bool overwrite,
                                const std::string& replacement) {
  ScratchFolder folder;
  const std::string input = folder.File("page.html");
  WriteBytes(input, kPage);
  WriteBytes(folder.File("replacement.html"), replacement);
  SkipReason got;
  {
    Swap swap(moment, folder.File("replacement.html"));
    got = Convert(input, overwrite);
  }
  EXPECT_EQ(got, SkipReason::kChangedMeanwhile);
  EXPECT_EQ(ReadBytes(input), replacement);
  EXPECT_EQ(NamesIn(folder.path()), (std::set<std::string>{"page.html"}));
}

TEST(ConvertFileLinuxTest, SkipsAnInputReplacedBetweenTheLookAndTheOpen) {
  for (const bool overwrite : {false, true}) {
    SCOPED_TRACE(overwrite ? "overwrite" : "\"~\" file");
    // The same size, so that only the file's identity tells them apart.
    ExpectReplacementLeftAlone(file_io::seam::Moment::kInputLookedAt, overwrite,
                               "x<script>y</script>z");
  }
}

TEST(ConvertFileLinuxTest, LeavesAFileThatTookTheInputsPlaceAfterTheRead) {
  // Another program saved a new version meanwhile: the stripped old one
  // must not replace it.
  ExpectReplacementLeftAlone(file_io::seam::Moment::kInputRead, true, "newer<script>y</script>");
}

// A link takes the input's place after the read: with -w the link is left
// as it stands (the file it points to too), as any other file that came.
TEST(ConvertFileLinuxTest, LeavesALinkThatTookTheInputsPlaceAfterTheRead) {
  ScratchFolder folder;
  const std::string input = folder.File("page.html");
  WriteBytes(input, kPage);
  WriteBytes(folder.File("theirs.html"), kPage);
  std::filesystem::create_symlink("theirs.html", folder.path() / "link");
  SkipReason got;
  {
    Swap swap(file_io::seam::Moment::kInputRead, folder.File("link"));
    got = Convert(input, true);
  }
  EXPECT_EQ(got, SkipReason::kChangedMeanwhile) << SkipReasonText(got);
  EXPECT_TRUE(Look(input).link);
  EXPECT_EQ(std::filesystem::read_symlink(input), "theirs.html");
  EXPECT_EQ(ReadBytes(folder.File("theirs.html")), kPage);
  EXPECT_EQ(NamesIn(folder.path()), (std::set<std::string>{"page.html", "theirs.html"}));
}

// The input is a link; once it was followed and its target looked at,
// another file is renamed over the target: the file converted is neither
// the one that came nor anything made of the one it replaced.
std::string g_target, g_swapped_in;

void SwapTheTarget(file_io::seam::Moment moment, const std::string&) {
  if (moment == file_io::seam::Moment::kInputLookedAt && !g_swapped_in.empty()) {
    std::filesystem::rename(g_swapped_in, g_target);
    g_swapped_in.clear();
  }
}

TEST(ConvertFileLinuxTest, LeavesALinksTargetSwappedBetweenTheFollowingAndTheOpen) {
  for (const bool overwrite : {true, false}) {
    SCOPED_TRACE(overwrite ? "overwrite" : "\"~\" file");
    ScratchFolder folder;
    std::filesystem::create_directory(folder.path() / "d");
    g_target = folder.File("d/page.html");
    WriteBytes(g_target, kPage);
    std::filesystem::create_symlink("d/page.html", folder.path() / "link.html");
    // The same size, so that only the file's identity tells them apart.
    const std::string theirs = "x<script>y</script>z";
    g_swapped_in = folder.File("d/theirs.html");
    WriteBytes(g_swapped_in, theirs);
    file_io::SetHookForTesting(SwapTheTarget);
    const SkipReason got = Convert(folder.File("link.html"), overwrite);
    file_io::SetHookForTesting(nullptr);
    EXPECT_TRUE(g_swapped_in.empty()) << "the hook did not run";
    EXPECT_EQ(got, SkipReason::kChangedMeanwhile) << SkipReasonText(got);
    EXPECT_EQ(ReadBytes(g_target), theirs);
    EXPECT_EQ(NamesIn(folder.path() / "d"), (std::set<std::string>{"page.html"}));
    EXPECT_EQ(NamesIn(folder.path()), (std::set<std::string>{"d", "link.html"}));
  }
}

std::string g_saved_over_input;

// At the read's end the hook is shown the output's path; the input is the
// same name without its "~".
void SaveOverInput(file_io::seam::Moment moment, const std::string& output) {
  if (moment != file_io::seam::Moment::kInputRead) return;
  const std::filesystem::path at(output);
  std::filesystem::rename(g_saved_over_input, at.parent_path() / at.filename().string().substr(1));
}

TEST(ConvertFileLinuxTest, MakesNoTildeFileOfAnInputReplacedAfterTheRead) {
  // The stripped old version would pass for the new one's "~" file.
  ScratchFolder folder;
  const std::string input = folder.File("page.html");
  WriteBytes(input, kPage);
  g_saved_over_input = folder.File("newer.html");
  WriteBytes(g_saved_over_input, "newer<script>y</script>");
  file_io::SetHookForTesting(SaveOverInput);
  const SkipReason got = Convert(input, false);
  file_io::SetHookForTesting(nullptr);
  EXPECT_EQ(got, SkipReason::kChangedMeanwhile);
  EXPECT_EQ(ReadBytes(input), "newer<script>y</script>");
  EXPECT_EQ(NamesIn(folder.path()), (std::set<std::string>{"page.html"}));
}

// While one file's result waits for its batch, another program opens the
// earlier "~" file for writing (it is told to wait: the lease is held from
// the first look): the result is not put in place, and that program keeps
// the file it writes to at its name.
std::string g_opened_for_writing;
int g_writer = -1;

void OpenEarlierResultForWriting(file_io::seam::Moment moment, const std::string& path) {
  if (moment != file_io::seam::Moment::kInputRead || g_writer >= 0 ||
      path == g_opened_for_writing) {
    return;
  }
  // Without O_NONBLOCK this open would wait for the lease to be let go.
  g_writer = open(g_opened_for_writing.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (g_writer < 0 && errno == EWOULDBLOCK) g_writer = INT32_MAX;  // told to wait: it broke the lease
}

TEST(ConvertFileLinuxTest, AnEarlierTildeFileOpenedForWritingWhileItsResultWaitsIsKept) {
  ScratchFolder folder;
  WriteBytes(folder.File("a.html"), kPage);
  WriteBytes(folder.File("b.html"), kPage);
  WriteBytes(folder.File("~a.html"), "earlier");
  g_opened_for_writing = folder.File("~a.html");
  g_writer = -1;
  std::vector<ConversionOutcome> outcomes;
  file_io::SetHookForTesting(OpenEarlierResultForWriting);
  {
    ConversionBatch batch(8);
    batch.Convert(folder.File("a.html"), ConversionOptions{});
    batch.Convert(folder.File("b.html"), ConversionOptions{});
    batch.Finish();
    outcomes = batch.outcomes();
  }
  file_io::SetHookForTesting(nullptr);
  ASSERT_EQ(g_writer, INT32_MAX) << "the earlier \"~\" file was not leased while a.html waited";
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_EQ(outcomes[0].skipped, SkipReason::kChangedMeanwhile);
  EXPECT_EQ(ReadBytes(folder.File("~a.html")), "earlier");
  EXPECT_EQ(outcomes[1].skipped, SkipReason::kNone);
  EXPECT_EQ(ReadBytes(folder.File("~b.html")), kStripped);
  EXPECT_EQ(NamesIn(folder.path()),
            (std::set<std::string>{"a.html", "b.html", "~a.html", "~b.html"}));
}

// The block for the content is asked for under an address-space limit that
// 1 GiB does not fit in.
TEST(ConvertFileLinuxTest, SkipsAFileWhoseContentDoesNotFitInMemory) {
#ifdef PAGEWASH_ADDRESS_SANITIZER
  GTEST_SKIP() << "the sanitizer's shadow memory does not fit under the limit";
#endif
  ScratchFolder folder;
  const std::string input = folder.File("big.html");
  WriteBytes(input, kPage);
  std::filesystem::resize_file(input, std::uintmax_t{1} << 30);
  const int exit_code = test_support::RunInChild([&] {
    const rlimit limit{rlim_t{512} << 20, rlim_t{512} << 20};
    setrlimit(RLIMIT_AS, &limit);
    return static_cast<int>(Convert(input, true));
  });
  ASSERT_GE(exit_code, 0) << "the child did not exit";
  EXPECT_EQ(static_cast<SkipReason>(exit_code), SkipReason::kOutOfMemory);
  EXPECT_EQ(std::filesystem::file_size(input), std::uintmax_t{1} << 30);
  EXPECT_EQ(NamesIn(folder.path()), (std::set<std::string>{"big.html"}));
}

// ---------------------------------------------------------------------------
// Names and links at the output

TEST(ConvertFileLinuxTest, ConvertsEveryNameWhoseOutputNameIsLegal) {
  ScratchFolder folder;
  for (std::size_t length = 240; length <= 255; ++length) {
    for (const bool overwrite : {false, true}) {
      SCOPED_TRACE(std::to_string(length) + " bytes" + (overwrite ? ", overwrite" : ""));
      const std::string name = std::string(length - 5, 'n') + ".html";
      const std::string input = folder.File(name);
      WriteBytes(input, kPage);
      // "~" + 255 bytes is one byte more than a name may have.
      const bool legal = overwrite || length < 255;
      EXPECT_EQ(Convert(input, overwrite), legal ? SkipReason::kNone : SkipReason::kNameTooLong);
      const std::string output = overwrite ? input : folder.File("~" + name);
      if (legal) {
        EXPECT_EQ(ReadBytes(output), kStripped);
      }
      std::set<std::string> expected = {name};
      if (!overwrite && legal) expected.insert("~" + name);
      EXPECT_EQ(NamesIn(folder.path()), expected);
      for (const std::string& left : NamesIn(folder.path())) {
        std::filesystem::remove(folder.path() / left);
      }
    }
  }
}

TEST(ConvertFileLinuxTest, LeavesAFolderOrAFifoAtTheTildeNameAlone) {
  for (const bool fifo : {false, true}) {
    SCOPED_TRACE(fifo ? "FIFO" : "folder");
    ScratchFolder folder;
    WriteBytes(folder.File("page.html"), kPage);
    if (fifo) {
      ASSERT_EQ(mkfifo(folder.File("~page.html").c_str(), 0644), 0);
    } else {
      std::filesystem::create_directory(folder.path() / "~page.html");
    }
    EXPECT_EQ(Convert(folder.File("page.html"), false),
              fifo ? SkipReason::kNotRegularFile : SkipReason::kFolder);
    EXPECT_EQ(NamesIn(folder.path()), (std::set<std::string>{"page.html", "~page.html"}));
  }
}

TEST(ConvertFileLinuxTest, ReplacesADanglingLinkAtTheTildeName) {
  ScratchFolder folder;
  WriteBytes(folder.File("page.html"), kPage);
  std::filesystem::create_symlink("nowhere/gone.html", folder.path() / "~page.html");
  EXPECT_EQ(Convert(folder.File("page.html"), false), SkipReason::kNone);
  EXPECT_FALSE(Look(folder.File("~page.html")).link);
  EXPECT_EQ(ReadBytes(folder.File("~page.html")), kStripped);
  EXPECT_EQ(NamesIn(folder.path()), (std::set<std::string>{"page.html", "~page.html"}));
}

TEST(ConvertFileLinuxTest, LeavesTheInputAloneWhenItStandsAtTheTildeName) {
  // The dropped name is a link to "~page.html": replacing that name would
  // drop the only copy of the content read.
  ScratchFolder folder;
  WriteBytes(folder.File("~page.html"), kPage);
  std::filesystem::create_symlink("~page.html", folder.path() / "page.html");
  EXPECT_EQ(Convert(folder.File("page.html"), false), SkipReason::kInputAtOutputName);
  EXPECT_EQ(ReadBytes(folder.File("~page.html")), kPage);
  // A hard link is the same file under a second name.
  ScratchFolder other;
  WriteBytes(other.File("page.html"), kPage);
  std::filesystem::create_hard_link(other.File("page.html"), other.File("~page.html"));
  EXPECT_EQ(Convert(other.File("page.html"), false), SkipReason::kInputAtOutputName);
  EXPECT_EQ(ReadBytes(other.File("page.html")), kPage);
}

TEST(ConvertFileLinuxTest, FollowsAChainOfLinksToTheFileThatWasRead) {
  ScratchFolder folder;
  std::filesystem::create_directories(folder.path() / "a/b");
  WriteBytes(folder.File("a/b/page.html"), kPage);
  std::filesystem::create_symlink("b/page.html", folder.path() / "a/second.html");
  std::filesystem::create_symlink("a/second.html", folder.path() / "first.html");
  EXPECT_EQ(Convert(folder.File("first.html"), true), SkipReason::kNone);
  EXPECT_EQ(ReadBytes(folder.File("a/b/page.html")), kStripped);
  EXPECT_TRUE(Look(folder.File("first.html")).link);
  EXPECT_TRUE(Look(folder.File("a/second.html")).link);
  EXPECT_EQ(NamesIn(folder.path() / "a/b"), (std::set<std::string>{"page.html"}));
}

// Folder links are followed as far as the kernel follows them, 40 in a
// chain, and no further: the conversion goes where an open of the same path
// would, or nowhere.
TEST(ConvertFileLinuxTest, FollowsAChainOfFolderLinksAsFarAsTheKernelDoes) {
  for (const int links : {40, 41}) {
    SCOPED_TRACE(std::to_string(links) + " links");
    ScratchFolder folder;
    std::filesystem::create_directory(folder.path() / "real");
    WriteBytes(folder.File("real/page.html"), kPage);
    std::string previous = "real";
    for (int i = 1; i <= links; ++i) {
      const std::string name = "l" + std::to_string(i);
      std::filesystem::create_directory_symlink(previous, folder.path() / name);
      previous = name;
    }
    const std::string path = folder.File(previous + "/page.html");
    const int opened = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const bool kernel_follows = opened >= 0;
    if (opened >= 0) close(opened);
    EXPECT_EQ(kernel_follows, links == 40) << "the kernel's own limit moved";
    const SkipReason got = Convert(path, true);
    EXPECT_EQ(got == SkipReason::kNone, kernel_follows) << SkipReasonText(got);
    EXPECT_EQ(ReadBytes(folder.File("real/page.html")), kernel_follows ? kStripped : kPage);
    EXPECT_EQ(NamesIn(folder.path() / "real"), (std::set<std::string>{"page.html"}));
  }
}

// ---------------------------------------------------------------------------
// Where the file system refuses

TEST(ConvertFileLinuxTest, LeavesImmutableAndAppendOnlyFilesUntouched) {
  if (geteuid() != 0) GTEST_SKIP() << "setting file attributes needs root";
  for (const int flag : {FS_IMMUTABLE_FL, FS_APPEND_FL}) {
    for (const bool overwrite : {true, false}) {
      SCOPED_TRACE(std::string(flag == FS_IMMUTABLE_FL ? "immutable" : "append-only") +
                   (overwrite ? ", overwrite" : ", \"~\" file"));
      const PageAndOutput files(overwrite);
      const std::string& input = files.input;
      const std::string& output = files.output;
      const std::string before = ReadBytes(output);
      const int file = open(output.c_str(), O_RDONLY);
      ASSERT_GE(file, 0);
      int flags = 0;
      if (ioctl(file, FS_IOC_GETFLAGS, &flags) != 0) {
        close(file);
        GTEST_SKIP() << "no file attributes here: " << std::strerror(errno);
      }
      const int set = flags | flag;
      ASSERT_EQ(ioctl(file, FS_IOC_SETFLAGS, &set), 0) << std::strerror(errno);
      EXPECT_EQ(Convert(input, overwrite), SkipReason::kReadOnly);
      ASSERT_EQ(ioctl(file, FS_IOC_SETFLAGS, &flags), 0);
      close(file);
      EXPECT_EQ(ReadBytes(output), before);
    }
  }
}

TEST(ConvertFileLinuxTest, LeavesFilesOnAReadOnlyMountUntouched) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  ScratchFolder folder;
  const std::string disk = folder.File("disk");
  std::filesystem::create_directory(disk);
  if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  }
  WriteBytes(disk + "/page.html", kPage);
  ASSERT_EQ(mount(nullptr, disk.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
  for (const bool dry_run : {true, false}) {
    SCOPED_TRACE(dry_run ? "dry run" : "real run");
    EXPECT_EQ(ConvertFileWithOutcome(disk + "/page.html", ConversionOptions{true, dry_run, false})
                  .skipped,
              SkipReason::kReadOnly);
    EXPECT_EQ(ConvertFileWithOutcome(disk + "/page.html", ConversionOptions{false, dry_run, false})
                  .skipped,
              SkipReason::kCannotCreate);
  }
  EXPECT_EQ(ReadBytes(disk + "/page.html"), kPage);
  EXPECT_EQ(NamesIn(disk), (std::set<std::string>{"page.html"}));
  umount2(disk.c_str(), MNT_DETACH);
}

// A "~" file made on a file system that keeps no ACLs (ramfs), for an
// input with one elsewhere (reached through a link): the ACL cannot be
// given, so what it granted beyond the owner goes to nobody, group class
// included, rather than to the input's group.
TEST(ConvertFileLinuxTest, AnAclThatCannotBeGivenTakesTheGroupClassWithIt) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  const std::string why_not = NoAcls();
  if (!why_not.empty()) GTEST_SKIP() << why_not;
  ScratchFolder folder;
  const std::string disk = folder.File("no-acls");
  std::filesystem::create_directory(disk);
  if (mount("ramfs", disk.c_str(), "ramfs", 0, nullptr) != 0) {
    GTEST_SKIP() << "cannot mount a ramfs here: " << std::strerror(errno);
  }
  struct Unmount {
    std::string at;
    ~Unmount() { umount2(at.c_str(), MNT_DETACH); }
  } unmount{disk};
  const std::string input = folder.File("page.html");
  WriteBytes(input, kPage);
  ASSERT_EQ(chmod(input.c_str(), 0660), 0);
  Acl(input, "u:62003:rw", false);
  ASSERT_TRUE(HasExtendedAcl(input));
  std::filesystem::create_symlink(input, disk + "/link.html");
  const mode_t umask_now = umask(0);
  umask(umask_now);
  EXPECT_EQ(Convert(disk + "/link.html", false), SkipReason::kNone);
  const Entry made = Look(disk + "/~link.html");
  EXPECT_EQ(made.mode, mode_t{0600} & ~umask_now);
  EXPECT_EQ(ReadBytes(disk + "/~link.html"), kStripped);
}

// Turns the switch off again however the test ends.
struct NoUnnamedFiles {
  NoUnnamedFiles() { file_io::SetNoUnnamedFilesForTesting(true); }
  ~NoUnnamedFiles() { file_io::SetNoUnnamedFilesForTesting(false); }
};

TEST(ConvertFileLinuxTest, WithoutUnnamedFilesUsesAShortNameAndRemovesIt) {
  NoUnnamedFiles without;
  for (const bool overwrite : {true, false}) {
    SCOPED_TRACE(overwrite ? "overwrite" : "\"~\" file");
    ScratchFolder folder;
    // The longest name whose output is legal still converts.
    const std::string name = std::string(overwrite ? 250 : 249, 'n') + ".html";
    const std::string input = folder.File(name);
    const std::string output = overwrite ? input : folder.File("~" + name);
    WriteBytes(input, kPage);
    EXPECT_EQ(Convert(input, overwrite), SkipReason::kNone);
    EXPECT_EQ(ReadBytes(output), kStripped);
    // A failed write removes the named file again.
    WriteBytes(input, kPage);
    file_io::SetWriteFailureForTesting(1);
    EXPECT_EQ(Convert(input, overwrite), SkipReason::kDiskFull);
    file_io::SetWriteFailureForTesting(-1);
    std::set<std::string> expected = {name};
    if (!overwrite) expected.insert("~" + name);
    EXPECT_EQ(NamesIn(folder.path()), expected);
  }
}

// Without /proc the file layer cannot reopen a handle through it: an input
// is then opened by its name (never waiting for a FIFO writer), and a
// user's new file is named from the start. The "~" file's mode is still
// the input's less the umask that the converting program started with,
// for root's unnamed file and a user's named one alike.
TEST(ConvertFileLinuxTest, WithoutProcConvertsWithTheInputsModeLessTheUmask) {
  const std::string why_not = NoOtherUsers();
  if (!why_not.empty()) GTEST_SKIP() << why_not;
  constexpr uid_t kUser = 62020;
  for (const bool as_user : {false, true}) {
    SCOPED_TRACE(as_user ? "as a user" : "as root");
    ScratchFolder folder;
    ASSERT_EQ(chmod(folder.path().c_str(), 0755), 0);
    MakeFolder(folder.File("home"), kUser, kUser, 0755);
    const std::string input = folder.File("home/page.html");
    MakeFile(input, kPage, kUser, kUser, 0644);
    const std::string fifo = folder.File("home/fifo.html");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    // The helper's command line is made here: it names the helper by
    // /proc/self/exe, which the child has no more.
    const test_support::User user{kUser, kUser, {}};
    std::vector<std::string> command = ChildCommand(input, false, false, as_user ? &user : nullptr);
    std::vector<char*> argv;
    for (std::string& word : command) argv.push_back(word.data());
    argv.push_back(nullptr);
    const int exit_code = test_support::RunInChild([&] {
      // A mount namespace of its own, with an empty /proc.
      if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          mount("tmpfs", "/proc", "tmpfs", 0, "size=16k") != 0) {
        return 200;
      }
      if (access("/proc/self/status", F_OK) == 0) return 201;
      if (as_user && (setgid(kUser) != 0 || setuid(kUser) != 0)) return 202;
      if (Convert(fifo, false) != SkipReason::kNotRegularFile) return 203;
      // The program that converts starts under this umask, as one started
      // from a shell does.
      umask(022);
      execv(argv[0], argv.data());
      return 204;
    });
    ASSERT_GE(exit_code, 0) << "the child did not exit";
    if (exit_code == 200) GTEST_SKIP() << "no mount namespace here";
    ASSERT_EQ(static_cast<SkipReason>(exit_code), SkipReason::kNone)
        << "exit status " << exit_code;
    EXPECT_EQ(ReadBytes(folder.File("home/~page.html")), kStripped);
    // Root makes the file unnamed and the kernel applies the umask; a
    // user's file, named from the start and made private, is given the
    // same bits afterwards.
    EXPECT_EQ(Look(folder.File("home/~page.html")).mode, mode_t{0644});
    EXPECT_EQ(NamesIn(folder.path() / "home"),
              (std::set<std::string>{"fifo.html", "page.html", "~page.html"}));
  }
}

// ---------------------------------------------------------------------------
// Two conversions at once

pid_t StartChild(const std::string& path, bool overwrite) {
  const pid_t child = StartProgram(ChildCommand(path, overwrite));
  EXPECT_NE(child, -1) << "the helper did not start";
  return child;
}

SkipReason WaitFor(pid_t child) { return ReasonFromChild(WaitForExit(child)); }

TEST(ConvertFileLinuxTest, TwoConversionsAtOnceLeaveOneWholeResult) {
  std::string page, stripped;
  for (int i = 0; i < 4096; ++i) {
    const std::string text(2000, static_cast<char>('a' + i % 26));
    page += text + "<script>x</script>";
    stripped += text;
  }
  for (const bool overwrite : {true, false}) {
    for (int round = 0; round < 5; ++round) {
      SCOPED_TRACE(std::string(overwrite ? "overwrite" : "\"~\" file") + ", round " +
                   std::to_string(round));
      ScratchFolder folder;
      const std::string input = folder.File("page.html");
      const std::string output = overwrite ? input : folder.File("~page.html");
      WriteBytes(input, page);
      const pid_t first = StartChild(input, overwrite);
      const pid_t second = StartChild(input, overwrite);
      for (const SkipReason got : {WaitFor(first), WaitFor(second)}) {
        // The later one may find that the earlier one replaced the input
        // after it was read, or made the "~" file after it looked: it then
        // leaves the result alone.
        EXPECT_TRUE(got == SkipReason::kNone || got == SkipReason::kChangedMeanwhile)
            << SkipReasonText(got);
      }
      EXPECT_EQ(ReadBytes(output) == stripped, true);
      std::set<std::string> names = {"page.html"};
      if (!overwrite) names.insert("~page.html");
      EXPECT_EQ(NamesIn(folder.path()), names);
    }
  }
}

}  // namespace
}  // namespace pagewash
