// The file layer on Windows. Every path is taken as UTF-8, turned into
// UTF-16 and handed to the wide functions as a full path with the "\\?\"
// prefix, so that the system's Win32 path rules (trailing dots and spaces
// stripped, device names, MAX_PATH) never make a name mean another file and
// no 8-bit code page or best-fit mapping is ever involved.

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/files/file_io.h"
#include "core/files/file_io_common.h"
#include "core/files/layer_seam.h"
#include "core/text/path.h"
#include "core/files/win32/win32_path.h"
#include "core/files/win32/win32_relative.h"
#include "core/files/win32/win32_security.h"
#include "core/text/utf16.h"

namespace pagewash::file_io {

// Where an output and its new file are: relative to the open folder that a
// walk handed on, so that a folder renamed or swapped for a junction since
// cannot send them elsewhere, or, for a named path, by the "\\?\" path of
// their folder.
struct Where {
  std::shared_ptr<const File> folder;  // empty: by path
  std::wstring folder_path;            // "\\?\..." up to its last backslash
};

struct ReplacementState {
  File file;             // the new file, open with DELETE access
  Where where;           // the output's folder
  std::wstring name;     // the output's name there
  std::wstring temporary_name;  // the new file's name there
  std::wstring target;   // the output's full "\\?\" path, for removal by name
  std::wstring temporary;  // the new file's full "\\?\" path
  bool marked = false;   // the new file goes when its handle closes
  bool on_close = false; // made with delete-on-close, which only the Ex call takes off
  bool overwrite = false;
  FileFacts input;       // for the second look at the output
  bool replaces = false; // a file stood at the output when it began
  FileFacts replaced;    // which one, with its size and last-write time

  ~ReplacementState();
};

namespace {

constexpr DWORD kLargestRequest = DWORD{1} << 30;
constexpr std::size_t kLongestName = 255;

HANDLE Handle(const File& file) { return reinterpret_cast<HANDLE>(file.native()); }

File Wrap(HANDLE handle) { return File(reinterpret_cast<std::intptr_t>(handle)); }

std::int64_t Combine(DWORD high, DWORD low) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(high) << 32) | low);
}

bool SameTime(const FILETIME& a, const FILETIME& b) {
  return a.dwLowDateTime == b.dwLowDateTime && a.dwHighDateTime == b.dwHighDateTime;
}

std::int64_t Ticks(const FILETIME& time) { return Combine(time.dwHighDateTime, time.dwLowDateTime); }

std::int64_t Index(const BY_HANDLE_FILE_INFORMATION& info) {
  return Combine(info.nFileIndexHigh, info.nFileIndexLow);
}

// Which file `info` describes, and what would tell that it was written.
FileFacts FactsOf(const BY_HANDLE_FILE_INFORMATION& info) {
  FileFacts facts;
  facts.volume = info.dwVolumeSerialNumber;
  facts.index = static_cast<std::uint64_t>(Index(info));
  facts.permissions = info.dwFileAttributes;
  facts.size = Combine(info.nFileSizeHigh, info.nFileSizeLow);
  facts.modified_ns = Ticks(info.ftLastWriteTime);
  facts.links = info.nNumberOfLinks;
  return facts;
}

bool SameFile(const FileFacts& a, const FileFacts& b) {
  return a.volume == b.volume && a.index == b.index;
}

// The same file, neither grown, shrunk nor written since `was` was noted.
bool Unchanged(const FileFacts& now, const FileFacts& was) {
  return SameFile(now, was) && now.size == was.size && now.modified_ns == was.modified_ns;
}

HANDLE FolderOf(const Where& where) { return where.folder ? Handle(*where.folder) : nullptr; }

constexpr ULONG kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The attributes of `name` in `where`, looked at without opening its
// content (and without following a link where the system can open one as
// itself; Wine 8 follows a Unix link in the relative open). False with
// `error` set when nothing can be looked at there.
bool LookAt(const Where& where, const std::wstring& name, DWORD& attributes, DWORD& error) {
  if (!where.folder) {
    WIN32_FILE_ATTRIBUTE_DATA entry;
    if (!GetFileAttributesExW((where.folder_path + name).c_str(), GetFileExInfoStandard,
                              &entry)) {
      error = GetLastError();
      return false;
    }
    attributes = entry.dwFileAttributes;
    return true;
  }
  const HANDLE opened =
      OpenRelative(FolderOf(where), name, FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN,
                   FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT, error);
  if (opened == INVALID_HANDLE_VALUE) return false;
  FILE_BASIC_INFO basic{};
  const bool known = GetFileInformationByHandleEx(opened, FileBasicInfo, &basic, sizeof basic);
  if (!known) error = GetLastError();
  CloseHandle(opened);
  attributes = basic.FileAttributes;
  return known;
}

// Opens the file `name` in `where` as CreateFileW would with `flags`
// (FILE_FLAG_* and FILE_ATTRIBUTE_*), made anew (`create`) or existing.
// INVALID_HANDLE_VALUE with `error` set when it fails.
HANDLE OpenAt(const Where& where, const std::wstring& name, ACCESS_MASK access, DWORD share,
              bool create, DWORD flags, DWORD& error) {
  if (!where.folder) {
    const HANDLE opened = CreateFileW((where.folder_path + name).c_str(), access, share, nullptr,
                                      create ? CREATE_NEW : OPEN_EXISTING, flags, nullptr);
    error = GetLastError();
    return opened;
  }
  ULONG options = FILE_NON_DIRECTORY_FILE;
  if (flags & FILE_FLAG_OPEN_REPARSE_POINT) options |= FILE_OPEN_REPARSE_POINT;
  if (flags & FILE_FLAG_DELETE_ON_CLOSE) options |= FILE_DELETE_ON_CLOSE;
  if (flags & FILE_FLAG_SEQUENTIAL_SCAN) options |= FILE_SEQUENTIAL_ONLY;
  // CreateFileW asks for the attributes with every access; so does this.
  return OpenRelative(FolderOf(where), name, access | FILE_READ_ATTRIBUTES, share,
                      create ? FILE_CREATE : FILE_OPEN, options, error, flags & 0xffff);
}

// What an error of looking at or opening the input means for it.
SkipReason LookFailure(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_NOT_READY: return SkipReason::kMissing;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return SkipReason::kHeldOpen;
    default: return SkipReason::kAccessDenied;
  }
}

// What an error of opening the existing output for its replacement, or of
// renaming over it, means. POSIX's CreateFailure covers the rename as well;
// here sharing modes make the output's own open and the rename fail for
// reasons of their own (held open, read-only).
SkipReason ReplaceFailure(DWORD error) {
  switch (error) {
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_USER_MAPPED_FILE: return SkipReason::kHeldOpen;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT: return SkipReason::kReadOnly;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME: return SkipReason::kMissing;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return SkipReason::kDiskFull;
    case ERROR_FILENAME_EXCED_RANGE: return SkipReason::kNameTooLong;
    default: return SkipReason::kWriteFailed;
  }
}

SkipReason WriteFailure(DWORD error) {
  return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL ? SkipReason::kDiskFull
                                                                     : SkipReason::kWriteFailed;
}

bool SetDeleteDisposition(HANDLE file, bool remove) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = remove ? TRUE : FALSE;
  return SetFileInformationByHandle(file, FileDispositionInfo, &disposition,
                                    sizeof disposition) != 0;
}

// FileDispositionInfoEx, which the toolchain's headers declare only for a
// later _WIN32_WINNT; Windows 10 1709 and later know it on NTFS.
constexpr auto kDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);

// Sets or clears the delete-on-close state that CreateFileW's
// FILE_FLAG_DELETE_ON_CLOSE gave the handle. The plain disposition call
// cannot clear that state, so this is the only way to keep such a file.
bool SetDeleteOnClose(HANDLE file, bool remove) {
  FILE_DISPOSITION_INFO_EX disposition{};
  disposition.Flags = FILE_DISPOSITION_FLAG_ON_CLOSE | (remove ? FILE_DISPOSITION_FLAG_DELETE : 0);
  return SetFileInformationByHandle(file, kDispositionInfoEx, &disposition,
                                    sizeof disposition) != 0;
}

// Renames the open file to `name` in `where`, replacing a file there in
// one step: relative to the open folder, or by the native form of the
// "\\?\" path. False with `error` set when it fails.
bool RenameAt(HANDLE file, const Where& where, const std::wstring& name, DWORD& error) {
  if (where.folder) return RenameRelative(file, FolderOf(where), name, error);
  std::wstring native = where.folder_path + name;
  native.replace(0, 4, L"\\??\\");
  return RenameRelative(file, nullptr, native, error);
}

// Windows' short name for a new file (Linux has its own, MakerStampedName,
// which names its maker for a later clean-up; here the new file is marked
// for deletion instead, and the name need only fit): no longer than the
// output's own, so that wherever the output's name and path fit, the new
// file's fit too. It differs between processes and calls; the exclusive
// create, not the name, is what keeps two conversions apart.
std::wstring NameNoLongerThan(std::size_t output_name_length, std::uint64_t attempt) {
  // The digits are the 64-bit mix of the number and the rest, so that a
  // name as short as the output's still differs between calls.
  std::uint64_t mix = (static_cast<std::uint64_t>(GetCurrentProcessId()) << 32) ^
                      NextNameNumber() ^ (attempt << 48) ^
                      static_cast<std::uint64_t>(
                          std::chrono::steady_clock::now().time_since_epoch().count());
  mix = (mix ^ (mix >> 30)) * 0xbf58476d1ce4e5b9u;
  mix = (mix ^ (mix >> 27)) * 0x94d049bb133111ebu;
  mix ^= mix >> 31;
  constexpr wchar_t kDigits[] = L"0123456789abcdefghijklmnopqrstuvwxyz";
  const std::size_t length = std::min<std::size_t>(12, std::max<std::size_t>(1, output_name_length));
  std::wstring name = length >= 4 ? L"~pw" : L"";
  while (name.size() < length) {
    name += kDigits[mix % 36];
    mix /= 36;
  }
  return name;
}

// The existing output, looked at and opened the way a rename over it needs
// it: for writing and deleting, others allowed only to read, so that the
// open fails while another program writes it or holds it without letting it
// be deleted. It is closed again before the rename.
struct ExistingOutput {
  bool exists = false;
  DWORD attributes = 0;
  FILETIME created{};
  FileFacts file;  // which file, its size and last-write time
};

// With `overwrite` the file there must be the input as it was read: the
// same file, of the same size and last-write time, so that a program that
// wrote it since the read keeps what it wrote.
SkipReason LookAtOutput(const Where& where, const std::wstring& name, bool overwrite,
                        const FileFacts& input, ExistingOutput& existing) {
  DWORD attributes = 0;
  DWORD error = 0;
  if (!LookAt(where, name, attributes, error)) {
    // Nothing there yet; with the overwrite flag set that means the input
    // went away after it was read.
    if (error == ERROR_FILE_NOT_FOUND && !overwrite) return SkipReason::kNone;
    if (error == ERROR_FILE_NOT_FOUND) return SkipReason::kMissing;
    // A "~" name one longer than the longest name there may be.
    if (error == ERROR_INVALID_NAME || error == ERROR_FILENAME_EXCED_RANGE) {
      return SkipReason::kNameTooLong;
    }
    return error == ERROR_PATH_NOT_FOUND ? SkipReason::kMissing : SkipReason::kCannotCreate;
  }
  // A rename would put a plain file in place of a symbolic link or a
  // junction, and the file behind it would keep its old content.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return SkipReason::kUnsafeLink;
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return SkipReason::kFolder;
  if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return SkipReason::kNotRegularFile;
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) return SkipReason::kReadOnly;

  const File probe = Wrap(OpenAt(where, name, GENERIC_WRITE | DELETE, FILE_SHARE_READ, false,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, error));
  if (!probe.IsOpen()) return ReplaceFailure(error);
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(Handle(probe)) != FILE_TYPE_DISK ||
      !GetFileInformationByHandle(Handle(probe), &info)) {
    return SkipReason::kNotRegularFile;
  }
  if ((info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    return SkipReason::kUnsafeLink;  // swapped in since the look
  }
  const FileFacts there = FactsOf(info);
  const bool is_input = SameFile(there, input);
  // A "~" name that is a hard link of the input would replace the input's
  // name only, but an overwrite of a path that now names another file than
  // the one read, or the input written since, would put old content over
  // new.
  if (!overwrite && is_input) return SkipReason::kInputAtOutputName;
  if (overwrite && !Unchanged(there, input)) return SkipReason::kChangedMeanwhile;

  existing.exists = true;
  existing.attributes = info.dwFileAttributes;
  existing.created = info.ftCreationTime;
  existing.file = there;
  return SkipReason::kNone;
}

// The new file, made exclusively; an empty File with GetLastError's reason.
File CreateNew(const ReplacementState& state, DWORD flags, DWORD& error) {
  // WRITE_DAC for the input's access list, given before the rename.
  return Wrap(OpenAt(state.where, state.temporary_name, GENERIC_WRITE | DELETE | WRITE_DAC,
                     FILE_SHARE_READ, true, flags, error));
}

enum class Made { kMade, kNameTaken, kFailed };

// Why the new file could not be made.
SkipReason CreateFailure(DWORD error) {
  return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL ? SkipReason::kDiskFull
                                                                     : SkipReason::kCannotCreate;
}

// A taken name is tried again under another; any other error ends it.
Made FailedCreate(DWORD error, SkipReason& why) {
  if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return Made::kNameTaken;
  why = CreateFailure(error);
  return Made::kFailed;
}

// Makes the new file at state.temporary, marked for deletion so that it goes when
// its handle closes, also when the process is killed. Where the system can
// take a delete-on-close state off again before the rename, the file is
// made with it, and no instant passes in which it exists unmarked. Elsewhere
// (Windows before 10 1709, file systems other than NTFS, Wine 8) the mark
// follows the create in a second call, and a kill between the two leaves
// the empty file.
Made CreateMarked(ReplacementState& state, DWORD attributes, SkipReason& why) {
  DWORD error = 0;
  File made = CreateNew(state, attributes | FILE_FLAG_DELETE_ON_CLOSE, error);
  if (!made.IsOpen()) return FailedCreate(error, why);
  // Setting the state it already has tells whether it can be cleared later.
  if (SetDeleteOnClose(Handle(made), true)) {
    state.on_close = true;
    state.marked = true;
    state.file = std::move(made);
    return Made::kMade;
  }
  // Gone with its handle; the name is free again for the file made the
  // other way, unless another program takes it meanwhile.
  made.Close();
  made = CreateNew(state, attributes, error);
  if (!made.IsOpen()) return FailedCreate(error, why);
  if (!SetDeleteDisposition(Handle(made), true)) {
    // Without the mark the file could outlive a killed process: made, it
    // goes again at once (by name: it cannot be marked).
    made.Close();
    DeleteFileW(state.temporary.c_str());
    why = SkipReason::kCannotCreate;
    return Made::kFailed;
  }
  state.on_close = false;
  state.marked = true;
  state.file = std::move(made);
  return Made::kMade;
}

// Makes the new file in the output's folder under a name of its own.
SkipReason CreateMarkedFile(ReplacementState& state, const ExistingOutput& existing) {
  // The new file takes over the attributes (hidden, system, ...) and the
  // creation time of the file it replaces; a rename keeps both of its own.
  constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                          FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  const DWORD kept = existing.exists ? existing.attributes & kKept : 0;
  const DWORD attributes = kept != 0 ? kept : FILE_ATTRIBUTE_NORMAL;

  for (std::uint64_t attempt = 0; attempt < 64; ++attempt) {
    state.temporary_name = NameNoLongerThan(state.name.size(), attempt);
    if (state.temporary_name == state.name) continue;
    state.temporary = state.where.folder_path + state.temporary_name;
    SkipReason why = SkipReason::kNone;
    const Made made = CreateMarked(state, attributes, why);
    if (made == Made::kNameTaken) continue;
    if (made == Made::kFailed) return why;
    // Best effort: the content is what matters.
    if (existing.exists) SetFileTime(Handle(state.file), &existing.created, nullptr, nullptr);
    return SkipReason::kNone;
  }
  return SkipReason::kCannotCreate;
}

}  // namespace

bool File::IsOpen() const {
  return native_ != 0 &&
         native_ != reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE);
}

bool File::Close() {
  if (!IsOpen()) {
    Release();
    return true;
  }
  return CloseHandle(reinterpret_cast<HANDLE>(Release())) != 0;
}

namespace {

// Takes the input just opened, if it is a file on disk (a console, a pipe
// or a device is none), and notes what it is. Others may read it while it
// is open, but neither write nor delete it: what is read is the file as it
// stands now, whole.
bool TypeIsFolder(const Where& where, const std::wstring& name) {
  DWORD attributes = 0;
  DWORD error = 0;
  return LookAt(where, name, attributes, error) && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

SkipReason AdoptInput(File file, BY_HANDLE_FILE_INFORMATION& info, Input& input) {
  if (GetFileType(Handle(file)) != FILE_TYPE_DISK ||
      !GetFileInformationByHandle(Handle(file), &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return SkipReason::kNotRegularFile;
  }
  input.facts = FactsOf(info);
  input.facts.access_acl = SecurityOf(Handle(file));
  input.file = std::move(file);
  input.size = input.facts.size;
  return SkipReason::kNone;
}

std::optional<std::wstring> WideName(const std::string& name) {
  const std::optional<std::u16string> wide = Utf16FromUtf8(name);
  if (!wide) return std::nullopt;
  return std::wstring(wide->begin(), wide->end());
}

}  // namespace

SkipReason OpenInput(const std::string& path, Input& input) {
  const std::optional<std::wstring> full = ExtendedPath(path);
  // Bytes that no name of the file system could have given.
  if (!full) return SkipReason::kMissing;

  WIN32_FILE_ATTRIBUTE_DATA entry;
  if (!GetFileAttributesExW(full->c_str(), GetFileExInfoStandard, &entry)) {
    return LookFailure(GetLastError());
  }
  if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return SkipReason::kFolder;
  if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) != 0) return SkipReason::kNotRegularFile;
  seam::Reached(seam::Moment::kInputLookedAt, path);

  // Without FILE_FLAG_BACKUP_SEMANTICS a folder does not open. Others may
  // read it while it is open, but neither write nor delete it: a program
  // that holds it open for writing already is refused the open (kHeldOpen),
  // and none can begin to write while it is read.
  const Where where{nullptr, std::wstring()};
  DWORD error = 0;
  File file = Wrap(OpenAt(where, *full, GENERIC_READ, FILE_SHARE_READ, false,
                          FILE_FLAG_SEQUENTIAL_SCAN, error));
  if (!file.IsOpen()) return LookFailure(error);
  BY_HANDLE_FILE_INFORMATION info;
  const SkipReason opened = AdoptInput(std::move(file), info, input);
  if (opened != SkipReason::kNone) return opened;
  // The file opened is the one looked at, unchanged: a file swapped in or
  // written in between is not read (from now on nobody can write it).
  if (input.size != Combine(entry.nFileSizeHigh, entry.nFileSizeLow) ||
      !SameTime(info.ftCreationTime, entry.ftCreationTime) ||
      !SameTime(info.ftLastWriteTime, entry.ftLastWriteTime)) {
    input = Input();
    return SkipReason::kChangedMeanwhile;
  }
  return SkipReason::kNone;
}

bool ReadWhole(const Input& input, char* into, std::int64_t count) {
  const HANDLE file = Handle(input.file);
  std::int64_t done = 0;
  while (done < count) {
    const DWORD request = static_cast<DWORD>(
        std::min<std::int64_t>(count - done, kLargestRequest));
    DWORD got = 0;
    if (!ReadFile(file, into + done, request, &got, nullptr) || got == 0) {
      return false;  // an error, or the file ends early
    }
    done += got;
  }
  // The file must end where its size said; the sharing mode keeps writers
  // out, so this only catches a file system that reports sizes wrongly.
  char extra;
  DWORD got = 0;
  return ReadFile(file, &extra, 1, &got, nullptr) && got == 0;
}

ReplacementState::~ReplacementState() {
  // Placed, the file was closed first: its handle names the output now.
  if (!file.IsOpen()) return;
  // The delete disposition removes the new file as the handle closes. Only
  // when it was taken off for a rename that then failed and could not be
  // put back is the file removed by name.
  const bool gone_on_close = marked || SetDeleteDisposition(Handle(file), true);
  file.Close();
  if (!gone_on_close) DeleteFileW(temporary.c_str());
}

void EndReplacementState::operator()(ReplacementState* state) const { delete state; }

namespace {

// BeginReplacement for the output `name` in `where`, whose whole path is
// `target`.
SkipReason BeginAt(Where where, std::wstring name, std::wstring target, bool overwrite,
                   const FileFacts& input, Replacement& replacement) {
  // A "~" name one longer than the longest name there may be (255 units on
  // NTFS, FAT, exFAT and ReFS alike); not every system says so on a look.
  if (name.size() > kLongestName) return SkipReason::kNameTooLong;

  ExistingOutput existing;
  const SkipReason look = LookAtOutput(where, name, overwrite, input, existing);
  if (look != SkipReason::kNone) return look;

  auto state = std::make_unique<ReplacementState>();
  state->where = std::move(where);
  state->name = std::move(name);
  state->target = std::move(target);
  state->overwrite = overwrite;
  state->input = input;
  state->replaces = existing.exists;
  state->replaced = existing.file;
  const SkipReason made = CreateMarkedFile(*state, existing);
  if (made != SkipReason::kNone) return made;
  replacement.Reset(state.release());
  return SkipReason::kNone;
}

// BeginReplacement for an output named by its whole path, opened by that.
SkipReason BeginByPath(const std::string& output_path, bool overwrite, const FileFacts& input,
                       Replacement& replacement) {
  seam::Reached(seam::Moment::kInputRead, output_path);
  replacement.Reset(nullptr);
  std::optional<std::wstring> target = ExtendedPath(output_path);
  if (!target) return SkipReason::kCannotCreate;
  // A path that ends in a separator names no file of its own.
  if (target->back() == L'\\') return SkipReason::kFolder;
  // The "\\?\" form, whose separators are all backslashes and whose names
  // are UTF-16: split here rather than by path.h, which splits the 8-bit
  // form a caller gives.
  const std::size_t name_start = target->find_last_of(L'\\') + 1;
  Where where{nullptr, target->substr(0, name_start)};
  std::wstring name = target->substr(name_start);
  return BeginAt(std::move(where), std::move(name), std::move(*target), overwrite, input,
                 replacement);
}

}  // namespace

SkipReason WriteReplacement(Replacement& replacement, const char* bytes, std::size_t count) {
  ReplacementState* state = replacement.state();
  if (state == nullptr || !state->file.IsOpen()) return SkipReason::kWriteFailed;
  std::size_t done = 0;
  while (done < count) {
    const DWORD request = static_cast<DWORD>(
        seam::WritableNow(std::min<std::size_t>(count - done, kLargestRequest)));
    if (request == 0) return SkipReason::kDiskFull;  // an injected full disk
    DWORD put = 0;
    if (!WriteFile(Handle(state->file), bytes + done, request, &put, nullptr)) {
      return WriteFailure(GetLastError());
    }
    if (put == 0) return SkipReason::kDiskFull;
    seam::CountWritten(put);
    done += put;
  }
  return SkipReason::kNone;
}

SkipReason FlushReplacement(Replacement& replacement) {
  ReplacementState* state = replacement.state();
  if (state == nullptr || !state->file.IsOpen()) return SkipReason::kWriteFailed;
  // A write that the cache took but the disk refuses shows here.
  if (!FlushFileBuffers(Handle(state->file))) return WriteFailure(GetLastError());
  return SkipReason::kNone;
}

namespace {

SkipReason PlaceOne(Replacement& replacement) {
  ReplacementState* state = replacement.state();
  if (state == nullptr || !state->file.IsOpen()) return SkipReason::kWriteFailed;
  const HANDLE file = Handle(state->file);
  // The input's access list, after the last write: a rewrite keeps its own
  // DACL and protected flag, a "~" file gets the input's, not the folder's
  // inherited one. A new file that cannot take it would carry the folder's
  // list, which may be wider: it is not placed.
  if (!GiveDacl(file, state->input.access_acl)) {
    replacement.Reset(nullptr);
    return SkipReason::kAccessDenied;
  }
  // Looked at once more: a program that began to write the output since
  // the first look, or a file that took the input's place, is left alone.
  ExistingOutput existing;
  const SkipReason look =
      LookAtOutput(state->where, state->name, state->overwrite, state->input, existing);
  if (look != SkipReason::kNone) {
    replacement.Reset(nullptr);
    return look;
  }
  // A "~" file that another program made, or wrote, since the first look
  // is its file now, not an earlier output to replace.
  if (!state->overwrite && (existing.exists != state->replaces ||
                            (existing.exists && !Unchanged(existing.file, state->replaced)))) {
    replacement.Reset(nullptr);
    return SkipReason::kChangedMeanwhile;
  }
  // The mark comes off just before the rename, which would not move a file
  // on its way out (and a delete-on-close state would follow it to the
  // output's name); from here until the rename a kill would leave it.
  const bool unmarked =
      state->on_close ? SetDeleteOnClose(file, false) : SetDeleteDisposition(file, false);
  if (!unmarked) return SkipReason::kWriteFailed;
  state->on_close = false;
  state->marked = false;
  DWORD error = 0;
  if (!RenameAt(file, state->where, state->name, error)) {
    // Refused while another program holds the output without letting it be
    // deleted (Wine: holds it open at all), or it became read-only.
    // The look before the new file was made found the output writable, so
    // a refusal now means another program's handle (Windows and Wine both
    // answer access denied for it).
    const SkipReason why = error == ERROR_ACCESS_DENIED ? SkipReason::kHeldOpen
                                                        : ReplaceFailure(error);
    state->marked = SetDeleteDisposition(file, true);
    replacement.Reset(nullptr);
    return why == SkipReason::kMissing ? SkipReason::kWriteFailed : why;
  }
  // In place: the handle now names the output and must not delete it. A
  // failed close changes nothing, the content was flushed before.
  state->file.Close();
  replacement.Reset(nullptr);
  return SkipReason::kNone;
}

}  // namespace

// Windows has no flush of a whole volume for a program without
// administrator rights: each new file is flushed on its own, but all of
// them before any is placed, and the renames ask for no write-through.
void FlushReplacements(Replacement* const* batch, std::size_t count,
                       SkipReason* results) {
  for (std::size_t i = 0; i < count; ++i) results[i] = FlushReplacement(*batch[i]);
}

void PlaceReplacements(Replacement* const* batch, std::size_t count,
                       SkipReason* results) {
  for (std::size_t i = 0; i < count; ++i) {
    if (results[i] == SkipReason::kNone) results[i] = PlaceOne(*batch[i]);
  }
}

bool WouldReplace(const Replacement& replacement, const FileFacts& file) {
  const ReplacementState* state = replacement.state();
  return state != nullptr && state->replaces && state->replaced.volume == file.volume &&
         state->replaced.index == file.index;
}

}  // namespace pagewash::file_io

namespace pagewash::file_io {

// A named path is opened by the whole path, turned into a "\\?\" one: its
// entry's folder stays empty. An entry that a walk hands on carries the
// folder it was listed in, and is opened relative to it.
SkipReason OpenFolderOf(const std::string& path, EntryAt& entry) {
  entry.folder = nullptr;
  entry.name = path::FileNameOf(path);
  entry.path = path;
  return SkipReason::kNone;
}

SkipReason OpenInput(const EntryAt& entry, Input& input) {
  if (!entry.folder) return OpenInput(entry.path, input);
  // One name in the open folder: no device name or path rule applies, and
  // a folder does not open as a file. A link at the name is followed, as
  // for a named path (a walk passes links over unless asked to follow).
  const std::optional<std::wstring> name = WideName(entry.name);
  if (!name) return SkipReason::kMissing;
  seam::Reached(seam::Moment::kInputLookedAt, entry.path);
  const Where where{entry.folder, std::wstring()};
  DWORD error = 0;
  File file = Wrap(OpenAt(where, *name, GENERIC_READ, FILE_SHARE_READ, false,
                          FILE_FLAG_SEQUENTIAL_SCAN, error));
  // A folder refuses to open as a file, with a code that does not say so.
  if (!file.IsOpen()) return TypeIsFolder(where, *name) ? SkipReason::kFolder : LookFailure(error);
  BY_HANDLE_FILE_INFORMATION info;
  return AdoptInput(std::move(file), info, input);
}

SkipReason BeginReplacement(const EntryAt& output, bool overwrite, const FileFacts& input,
                            Replacement& replacement, Input* open_input) {
  // Open, the input's sharing modes would refuse the rename over it.
  if (open_input != nullptr) open_input->file.Close();
  if (!output.folder) return BeginByPath(output.path, overwrite, input, replacement);
  seam::Reached(seam::Moment::kInputRead, output.path);
  replacement.Reset(nullptr);
  std::optional<std::wstring> name = WideName(output.name);
  std::optional<std::wstring> target = ExtendedPath(output.path);
  if (!name || !target) return SkipReason::kCannotCreate;
  // The folder's path only names the new file if it must be removed by name.
  Where where{output.folder, target->substr(0, target->find_last_of(L'\\') + 1)};
  return BeginAt(std::move(where), std::move(*name), std::move(*target), overwrite, input,
                 replacement);
}

// The new file is made and dropped again, which deletes it: the looks and
// the permission to create are those of the real conversion.
SkipReason CheckReplacement(const EntryAt& output, bool overwrite, const FileFacts& input) {
  Replacement replacement;
  return BeginReplacement(output, overwrite, input, replacement);
}

}  // namespace pagewash::file_io

// The kept ranges, one write after another: Windows has no gathering write
// of ordinary memory to a file.
#include "core/strip/kept_ranges.h"

namespace pagewash::file_io {

SkipReason WriteReplacementRanges(Replacement& replacement, const char* base,
                                  const KeptRange* ranges, std::size_t count) {
  for (std::size_t r = 0; r < count; ++r) {
    const SkipReason written =
        WriteReplacement(replacement, base + ranges[r].offset, ranges[r].size);
    if (written != SkipReason::kNone) return written;
  }
  return SkipReason::kNone;
}

}  // namespace pagewash::file_io
