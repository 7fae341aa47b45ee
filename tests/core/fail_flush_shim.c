/* Loaded with LD_PRELOAD: makes fsync fail with EIO, as a failing disk
   would, for every file whose content begins with "FAIL" and every folder
   that holds an entry named "FAIL-FOLDER-FLUSH", and flushes the others for
   real. Flushes submitted through io_uring do not pass here. */

#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

int fsync(int file) {
  static int (*real_fsync)(int);
  if (real_fsync == NULL) real_fsync = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
  struct stat entry;
  if (fstat(file, &entry) == 0 && S_ISDIR(entry.st_mode)) {
    if (faccessat(file, "FAIL-FOLDER-FLUSH", F_OK, AT_SYMLINK_NOFOLLOW) == 0) {
      errno = EIO;
      return -1;
    }
    return real_fsync(file);
  }
  char path[64];
  snprintf(path, sizeof path, "/proc/self/fd/%d", file);
  /* The new file is open for writing only: read it through /proc. */
  const int readable = open(path, O_RDONLY | O_CLOEXEC);
  if (readable >= 0) {
    char start[4] = {0};
    const ssize_t got = pread(readable, start, sizeof start, 0);
    close(readable);
    if (got == 4 && memcmp(start, "FAIL", 4) == 0) {
      errno = EIO;
      return -1;
    }
  }
  return real_fsync(file);
}
