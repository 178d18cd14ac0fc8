// The single-copy lock: exclusive per key, and never steered by what lies at
// its path.
#include "single_copy.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Every test works in a fresh mkdtemp directory. Descriptors taken through Acquire are released in
// TearDown before that directory is removed.
class SingleCopy : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "lock-test-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place, so pattern holds the real directory name afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    for (int fd : held_) kit::ReleaseSingleCopy(fd);
    fs::remove_all(dir_);
  }
  int Acquire(const std::string& key, const char* dir, std::string* error) {
    const int fd = kit::AcquireSingleCopy(key, dir, error);
    // Only descriptors that were actually acquired are recorded, so -1 is never released.
    if (fd >= 0) held_.push_back(fd);
    return fd;
  }
  fs::path LockPath(const std::string& key) const { return dir_ / kit::SingleCopyFileName(key); }

  fs::path dir_;
  std::vector<int> held_;
};

TEST_F(SingleCopy, OneHolderPerKeyUntilReleased) {
  std::string error;
  // This lock is taken directly, not through Acquire, because it is released by hand below;
  // recording it would release it a second time in TearDown.
  const int first = kit::AcquireSingleCopy("title", dir_.c_str(), &error);
  ASSERT_GE(first, 0) << error;
  EXPECT_EQ(Acquire("title", dir_.c_str(), &error), -1);
  EXPECT_EQ(error, "another copy is already running");
  // A different key hashes to a different file, so it is granted even while "title" is held.
  EXPECT_GE(Acquire("another title", dir_.c_str(), &error), 0) << error;

  kit::ReleaseSingleCopy(first);
  EXPECT_GE(Acquire("title", dir_.c_str(), &error), 0) << error;
  struct stat st {};
  ASSERT_EQ(lstat(LockPath("title").c_str(), &st), 0);
  // lstat checks the lock file itself without following a link, and it must have only owner read
  // and write.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SingleCopy, KeyNeverSteersThePath) {
  // The keys include path separators, an empty key, and raw bytes with an embedded NUL.
  for (const std::string& key : {std::string("../../etc/passwd"), std::string("a/b"), std::string(),
                                 std::string("\xff\x00z", 3)}) {
    const std::string name = kit::SingleCopyFileName(key);
    // 11-character prefix plus 16 hex digits plus ".lock" gives the fixed length of 32.
    ASSERT_EQ(name.size(), 32u) << name;
    EXPECT_EQ(name.substr(0, 11), "board-demo-");
    EXPECT_EQ(name.substr(11 + 16), ".lock");
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef", 11), 11u + 16u) << name;
  }
  // The NUL is part of the key, so the three-byte "a\0b" must not collide with "a".
  EXPECT_NE(kit::SingleCopyFileName(std::string("a\0b", 3)), kit::SingleCopyFileName("a"));
}

TEST_F(SingleCopy, SymlinkAtTheLockPathIsNotFollowed) {
  const fs::path target = dir_ / "target";
  // The link's target does not exist, so a followed link would create it; the check afterwards
  // proves it was not.
  fs::create_symlink(target, LockPath("title"));
  std::string error;
  EXPECT_EQ(Acquire("title", dir_.c_str(), &error), -1);
  EXPECT_NE(error.find("symbolic link"), std::string::npos) << error;
  EXPECT_FALSE(fs::exists(target));
}

TEST_F(SingleCopy, FileOfAnotherOwnerIsNotUsed) {
  // Only root can hand a file to another owner with chown.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
  { std::ofstream(LockPath("title")) << "theirs"; }
  ASSERT_EQ(chmod(LockPath("title").c_str(), 0666), 0);
  ASSERT_EQ(chown(LockPath("title").c_str(), 65534, 65534), 0);
  std::string error;
  EXPECT_EQ(Acquire("title", dir_.c_str(), &error), -1);
  EXPECT_NE(error.find("not ours"), std::string::npos) << error;
  std::ifstream in(LockPath("title"));
  std::string content;
  in >> content;
  // A refused file must keep its contents untouched.
  EXPECT_EQ(content, "theirs");
}

TEST_F(SingleCopy, UnusableRuntimeDirectoryFallsBackToAPrivateOne) {
  const fs::path fallback = "/tmp/board-demo-" + std::to_string(geteuid());
  const fs::path open_dir = dir_ / "open";
  fs::create_directory(open_dir);
  ASSERT_EQ(chmod(open_dir.c_str(), 0777), 0);
  const fs::path link_dir = dir_ / "link";
  fs::create_directory_symlink(dir_, link_dir);
  const std::string missing = (dir_ / "missing").string();
  // Unset, empty, relative, missing, world-writable and symlinked directories are all refused in
  // favour of the per-user fallback.
  const char* dirs[] = {nullptr,         "", "relative/dir", missing.c_str(), open_dir.c_str(),
                        link_dir.c_str()};
  for (const char* d : dirs) {
    SCOPED_TRACE(d ? d : "(unset)");
    // The process id keeps this key apart from other test processes sharing the fallback
    // directory.
    const std::string key = "fallback test " + std::to_string(getpid());
    std::string error;
    const int fd = kit::AcquireSingleCopy(key, d, &error);
    ASSERT_GE(fd, 0) << error;
    EXPECT_TRUE(fs::exists(fallback / kit::SingleCopyFileName(key)));
    EXPECT_FALSE(fs::exists(open_dir / kit::SingleCopyFileName(key)));
    EXPECT_FALSE(fs::exists(dir_ / kit::SingleCopyFileName(key)));
    kit::ReleaseSingleCopy(fd);
    fs::remove(fallback / kit::SingleCopyFileName(key));
  }
  struct stat st {};
  ASSERT_EQ(lstat(fallback.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // Group and other permission bits must all be clear on the fallback directory.
  EXPECT_EQ(st.st_mode & 077, 0u);
}

}  // namespace
