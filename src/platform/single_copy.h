// One running copy per title and user session: an exclusive flock on a file
// in the user's runtime directory, released by the kernel however the
// process ends.
#pragma once

#include <string>

namespace kit {

// Takes the lock for `key` (any bytes; only a hash of them names the file).
// Returns the lock's descriptor, or -1 with `error` set to a one-line cause.
// `runtime_dir` is where the lock goes (normally $XDG_RUNTIME_DIR); when it
// is null, empty or unusable, a private 0700 directory /tmp/board-demo-<uid>
// is used instead.
int AcquireSingleCopy(const std::string& key, const char* runtime_dir, std::string* error);
void ReleaseSingleCopy(int fd);

// "board-demo-<16 hex digits>.lock" for `key`.
std::string SingleCopyFileName(const std::string& key);

}  // namespace kit
