#include "tests/support/scratch_folder.h"

#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <system_error>
#include <utility>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace pagewash::test_support {
namespace {

namespace fs = std::filesystem;

std::string RandomHex() {
  // random_device alone may be deterministic on some runtimes; the clock
  // keeps two processes apart there.
  std::random_device device;
  std::seed_seq seeds{device(), device(),
                      static_cast<unsigned>(std::chrono::steady_clock::now()
                                                .time_since_epoch()
                                                .count())};
  std::mt19937_64 engine(seeds);
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::uint64_t bits = engine(), i = 0; i < 16; ++i, bits >>= 4) {
    text += kDigits[bits & 15];
  }
  return text;
}

// Write permission everywhere below `folder`, so that what a test made
// read-only can be removed; errors are left to the removal that follows.
void MakeRemovable(const fs::path& folder) {
  std::error_code error;
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, error);
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    if (it->is_symlink(error)) continue;
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add,
                    error);
    error.clear();
  }
}

#ifndef _WIN32
// The owner first: chown may clear set-id bits (Linux does for files), which
// the mode then sets.
void GiveAccess(const fs::path& folder, const FolderAccess& access) {
  if (chown(folder.c_str(), access.owner, access.group) != 0 ||
      chmod(folder.c_str(), access.mode) != 0) {
    throw std::system_error(errno, std::generic_category(),
                            "cannot give " + folder.string() + " its owner and mode");
  }
}
#endif

}  // namespace

ScratchFolder::ScratchFolder() {
  const fs::path base = fs::temp_directory_path();
  // create_directory is false for a folder that exists already: another
  // folder's name was drawn, so draw again.
  for (int attempt = 0; attempt < 100; ++attempt) {
    fs::path candidate = base / ("pagewash-test-" + RandomHex());
    if (fs::create_directory(candidate)) {
      // Private, as mkdtemp makes it: some users of it insist (Qt's
      // runtime folder), and other users of the machine have no business.
      fs::permissions(candidate, fs::perms::owner_all);
      path_ = std::move(candidate);
      return;
    }
  }
  throw std::runtime_error("no new scratch folder under " + base.string());
}

#ifndef _WIN32
ScratchFolder::ScratchFolder(const FolderAccess& access) : ScratchFolder() {
  // The delegated constructor has finished, so a throw from here on runs
  // the destructor and the new folder goes again.
  GiveAccess(path_, access);
}
#endif

ScratchFolder::~ScratchFolder() {
  // A throw here would end the test process (std::terminate); what cannot
  // be removed stays behind instead.
  try {
    std::error_code error;
    fs::remove_all(path_, error);
    if (!error) return;
    MakeRemovable(path_);
    fs::remove_all(path_, error);
  } catch (...) {
  }
}

std::string ScratchFolder::File(const std::string& name) const {
  return (path_ / name).string();
}

std::string ScratchFolder::Write(const std::string& name,
                                 const std::string& bytes) const {
  const std::string path = File(name);
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  out.close();
  // A fixture that is not on disk would let the test check something else.
  if (!out) throw std::runtime_error("cannot write " + path);
  return path;
}

std::string ScratchFolder::Read(const std::string& name) const {
  std::ifstream in(File(name), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool ScratchFolder::Exists(const std::string& name) const {
  std::error_code error;
  return fs::exists(path_ / name, error);
}

#ifndef _WIN32
std::string ScratchFolder::Folder(const std::string& name,
                                  const FolderAccess& access) const {
  const fs::path folder = path_ / name;
  // false for a folder that exists: a scenario that names one twice would
  // otherwise run in a folder it did not lay out.
  if (!fs::create_directory(folder)) {
    throw std::runtime_error(folder.string() + " exists already");
  }
  GiveAccess(folder, access);
  return folder.string();
}
#endif

}  // namespace pagewash::test_support
