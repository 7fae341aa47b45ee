// Rules of the Linux file layer at their edges, where a plausible slip in
// the code (a mode bit test too narrow, root's exemption dropped, a folder
// opened one way only) changes what a user may have replaced. Rows that
// need other users run the conversion helper under spare user ids through
// setpriv when the test runs as root, and are skipped otherwise.

#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/outcome.h"
#include "tests/core/convert_test_files.h"
#include "tests/support/page_conversion.h"

namespace pagewash {
namespace {

using test_support::kPage;
using test_support::kStripped;
using testing::DryRunFirst;
using testing::Look;
using testing::MakeFile;
using testing::MakeFolder;
using testing::MakeLink;
using testing::NoOtherUsers;
using testing::ReadBytes;
using testing::RunUserCases;
using testing::ScratchFolder;
using testing::SetMode;
using testing::SetOwner;
using testing::User;
using testing::UserCase;

constexpr uid_t kOwner = 62401;   // converts, owns the files dropped
constexpr uid_t kOther = 62402;   // plants links, owns files in shared folders
constexpr uid_t kThird = 62403;   // owns a shared folder
const User kOwnerUser{kOwner, kOwner, {}};

bool ProtectedSymlinks() {
  std::ifstream setting("/proc/sys/fs/protected_symlinks");
  int value = 0;
  return setting >> value && value != 0;
}

TEST(FileRulesAtTheirEdges, AsUsers) {
  const std::string why_not = NoOtherUsers();
  if (!why_not.empty()) GTEST_SKIP() << why_not;
  const auto in = [](const ScratchFolder& f, const char* name) { return f.File(name); };
  // The owner's own file that a link in a shared folder points at.
  const auto home_page = [&](const ScratchFolder& f) {
    MakeFolder(in(f, "home"), kOwner, kOwner, 0755);
    MakeFile(in(f, "home/page.html"), kPage, kOwner, kOwner, 0644);
  };
  // The owner's file in a folder of theirs that they may write and search
  // but not list.
  const auto blind_page = [&](const ScratchFolder& f) {
    MakeFolder(in(f, "blind"), 0, 0, 0755);
    MakeFile(in(f, "blind/page.html"), kPage, kOwner, kOwner, 0644);
    SetOwner(in(f, "blind"), kOwner, kOwner);
    SetMode(in(f, "blind"), 0333);
  };
  const SkipReason refused_link =
      ProtectedSymlinks() ? SkipReason::kAccessDenied : SkipReason::kUnsafeLink;

  const std::vector<UserCase> rows = {
      // Links: only a sticky folder that is also world-writable keeps other
      // users' links from being followed.
      {"another user's link in a sticky folder that only its group may write is followed",
       true, "team/page.html", SkipReason::kNone, &kOwnerUser,
       [&](const ScratchFolder& f) {
         home_page(f);
         MakeFolder(in(f, "team"), 0, 0, 01775);
         MakeLink("../home/page.html", in(f, "team/page.html"), kOther);
       },
       [&](const ScratchFolder& f) {
         EXPECT_EQ(ReadBytes(in(f, "home/page.html")), kStripped);
         EXPECT_TRUE(Look(in(f, "team/page.html")).link);
       }},
      {"another user's link in a sticky world-writable folder that its group may not write "
       "is not followed",
       true, "shared/page.html", refused_link, &kOwnerUser,
       [&](const ScratchFolder& f) {
         home_page(f);
         MakeFolder(in(f, "shared"), 0, 0, 01757);
         MakeLink("../home/page.html", in(f, "shared/page.html"), kOther);
       },
       [&](const ScratchFolder& f) { EXPECT_EQ(ReadBytes(in(f, "home/page.html")), kPage); }},

      // Root may replace anyone's entry in a sticky folder, also where a
      // third user owns the folder.
      {"root rewrites another user's file in a sticky folder a third user owns", true,
       "shared/page.html", SkipReason::kNone, nullptr,
       [&](const ScratchFolder& f) {
         MakeFolder(in(f, "shared"), kThird, kThird, 01777);
         MakeFile(in(f, "shared/page.html"), kPage, kOther, kOther, 0644);
       },
       [&](const ScratchFolder& f) {
         EXPECT_EQ(ReadBytes(in(f, "shared/page.html")), kStripped);
         EXPECT_EQ(Look(in(f, "shared/page.html")).owner, kOther);
       }},
      {"root replaces another user's \"~\" file in a sticky folder a third user owns", false,
       "shared/page.html", SkipReason::kNone, nullptr,
       [&](const ScratchFolder& f) {
         MakeFolder(in(f, "shared"), kThird, kThird, 01777);
         MakeFile(in(f, "shared/page.html"), kPage, kOwner, kOwner, 0644);
         MakeFile(in(f, "shared/~page.html"), "old", kOther, kOther, 0644);
       },
       [&](const ScratchFolder& f) {
         EXPECT_EQ(ReadBytes(in(f, "shared/~page.html")), kStripped);
         EXPECT_EQ(ReadBytes(in(f, "shared/page.html")), kPage);
       }},

      // Read-only means no write bit for anyone, not "none for the owner".
      {"root rewrites a file that only its group may write (0464)", true, "open/page.html",
       SkipReason::kNone, nullptr,
       [&](const ScratchFolder& f) {
         MakeFolder(in(f, "open"), kOwner, kOwner, 0755);
         MakeFile(in(f, "open/page.html"), kPage, kOwner, kOwner, 0464);
       },
       [&](const ScratchFolder& f) {
         EXPECT_EQ(ReadBytes(in(f, "open/page.html")), kStripped);
         EXPECT_EQ(Look(in(f, "open/page.html")).mode, mode_t{0464});
       }},
      {"root leaves a file alone that nobody may write (0444)", true, "open/page.html",
       SkipReason::kReadOnly, nullptr,
       [&](const ScratchFolder& f) {
         MakeFolder(in(f, "open"), kOwner, kOwner, 0755);
         MakeFile(in(f, "open/page.html"), kPage, kOwner, kOwner, 0444);
       },
       [&](const ScratchFolder& f) { EXPECT_EQ(ReadBytes(in(f, "open/page.html")), kPage); }},

      // A folder that its user may write and search but not list.
      {"a file in a folder of mode 0333 is rewritten", true, "blind/page.html",
       SkipReason::kNone, &kOwnerUser,
       blind_page,
       [&](const ScratchFolder& f) { EXPECT_EQ(ReadBytes(in(f, "blind/page.html")), kStripped); }},
      {"a file in a folder of mode 0333 gets its \"~\" file", false, "blind/page.html",
       SkipReason::kNone, &kOwnerUser,
       blind_page,
       [&](const ScratchFolder& f) {
         EXPECT_EQ(ReadBytes(in(f, "blind/~page.html")), kStripped);
         EXPECT_EQ(ReadBytes(in(f, "blind/page.html")), kPage);
       }},
  };
  RunUserCases(rows, DryRunFirst::kNo);
}

}  // namespace
}  // namespace pagewash
