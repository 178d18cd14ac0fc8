// The single-copy lock.
#include "single_copy.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace kit {
namespace {

// Opens `path` as a directory that only we can write to, or returns -1.
// Nothing is followed: a symlink at `path` is refused.
int OpenPrivateDirectory(const char* path) {
  const int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
      (st.st_mode & 022) != 0 || faccessat(fd, ".", W_OK | X_OK, AT_EACCESS) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int OpenFallbackDirectory() {
  char path[64];
  std::snprintf(path, sizeof path, "/tmp/board-demo-%u", static_cast<unsigned>(geteuid()));
  if (mkdir(path, 0700) != 0 && errno != EEXIST) return -1;
  return OpenPrivateDirectory(path);
}

}  // namespace

std::string SingleCopyFileName(const std::string& key) {
  // FNV-1a over the key's bytes: the key never reaches the path itself.
  std::uint64_t hash = 14695981039346656037ull;
  for (const char c : key) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  char name[48];
  std::snprintf(name, sizeof name, "board-demo-%016llx.lock",
                static_cast<unsigned long long>(hash));
  return name;
}

int AcquireSingleCopy(const std::string& key, const char* runtime_dir, std::string* error) {
  int dir = -1;
  if (runtime_dir && runtime_dir[0] == '/') dir = OpenPrivateDirectory(runtime_dir);
  if (dir < 0) dir = OpenFallbackDirectory();
  if (dir < 0) {
    *error = "no private directory for the single-copy lock";
    return -1;
  }
  const std::string name = SingleCopyFileName(key);
  const int fd = openat(dir, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  const int open_errno = errno;
  close(dir);
  if (fd < 0) {
    *error = open_errno == ELOOP ? "the single-copy lock file is a symbolic link; not followed"
                                 : std::string("cannot open the single-copy lock file: ") +
                                       std::strerror(open_errno);
    return -1;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
    close(fd);
    *error = "the single-copy lock file is not ours; not used";
    return -1;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int lock_errno = errno;
    close(fd);
    *error = lock_errno == EWOULDBLOCK ? "another copy is already running"
                                       : std::string("cannot lock the single-copy lock file: ") +
                                             std::strerror(lock_errno);
    return -1;
  }
  return fd;
}

void ReleaseSingleCopy(int fd) {
  if (fd >= 0) close(fd);
}

}  // namespace kit
