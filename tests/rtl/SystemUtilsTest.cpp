#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>

#include "platform/rtl/SysUtils.h"
#include "platform/rtl/SystemUtils.h"

namespace rtl {

TEST(TickCount, IsMonotonicAndThe32BitFormTruncatesThe64BitOne) {
  uint64_t first = GetTickCount64();
  usleep(20000);
  uint64_t second = GetTickCount64();
  EXPECT_GE(second - first, 15u);
  uint32_t ticks = GetTickCount();
  uint64_t ticks64 = GetTickCount64();
  // Elapsed time by unsigned 32-bit subtraction, as the benchmark computes it.
  EXPECT_LE(static_cast<uint32_t>(static_cast<uint32_t>(ticks64) - ticks), 1000u);
}

TEST(Random, StaysInRangeCoversItAndRepeatsForOneSeed) {
  SetRandSeed(42);
  std::set<int32_t> seen;
  std::vector<int64_t> sequence;
  for (int i = 0; i < 2000; ++i) {
    int32_t value = Random(10);
    ASSERT_GE(value, 0);
    ASSERT_LT(value, 10);
    seen.insert(value);
    sequence.push_back(Random(int64_t{1} << 40));
    double fraction = Random();
    ASSERT_GE(fraction, 0.0);
    ASSERT_LT(fraction, 1.0);
  }
  EXPECT_EQ(seen.size(), 10u);
  EXPECT_EQ(Random(1), 0);

  SetRandSeed(42);
  for (int i = 0; i < 2000; ++i) {
    Random(10);
    ASSERT_EQ(Random(int64_t{1} << 40), sequence[static_cast<size_t>(i)]);
    Random();
  }
  EXPECT_THROW(Random(0), ERangeError);
  EXPECT_THROW(Random(int64_t{-5}), ERangeError);
}

TEST(Memory, ReportsAvailablePhysicalMemory) {
  uint64_t available = GetAvailablePhysicalMemory();
  EXPECT_GT(available, 1024u * 1024u);
  // Never more than the machine has.
  uint64_t total =
      static_cast<uint64_t>(sysconf(_SC_PHYS_PAGES)) * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  EXPECT_LE(available, total);
}

// Points $TMPDIR at a fresh directory for the duration of a test.
class TempFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("TMPDIR");
    FHadTmpDir = old != nullptr;
    if (old) FOldTmpDir = old;
    char pattern[] = "/tmp/rtl-tempdir-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    FDir = pattern;
    setenv("TMPDIR", (FDir + "/").c_str(), 1);
  }
  void TearDown() override {
    if (FHadTmpDir) {
      setenv("TMPDIR", FOldTmpDir.c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
    chmod(FDir.c_str(), 0700);
    rmdir(FDir.c_str());
  }
  bool FHadTmpDir = false;
  std::string FOldTmpDir;
  std::string FDir;
};

TEST_F(TempFileTest, CreatesPrivateUniqueFilesInTmpDirThatDeleteRemoves) {
  EXPECT_EQ(GetTempDirectory(), FDir);
  TTempFile first = CreateTempFile("Nimbra");
  TTempFile second = CreateTempFile("Nimbra");
  ASSERT_GE(first.Handle, 0);
  ASSERT_GE(second.Handle, 0);
  EXPECT_NE(first.FileName, second.FileName);
  EXPECT_EQ(first.FileName.rfind(FDir + "/Nimbra", 0), 0u) << first.FileName;

  struct stat info;
  ASSERT_EQ(fstat(first.Handle, &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(info.st_size, 0);
  // The descriptor is open for reading and writing.
  ASSERT_EQ(write(first.Handle, "abc", 3), 3);
  char buffer[3];
  ASSERT_EQ(pread(first.Handle, buffer, 3, 0), 3);
  EXPECT_EQ(std::string(buffer, 3), "abc");

  close(first.Handle);
  close(second.Handle);
  EXPECT_TRUE(DeleteFile(first.FileName));
  EXPECT_FALSE(FileExists(first.FileName));
  EXPECT_FALSE(DeleteFile(first.FileName));
  EXPECT_TRUE(DeleteFile(second.FileName));
}

TEST_F(TempFileTest, RaisesWhenTheFileCannotBeCreated) {
  EXPECT_THROW(CreateTempFile("sub/dir"), EFOpenError);
  if (geteuid() != 0) {  // root may write anywhere
    chmod(FDir.c_str(), 0500);
    EXPECT_THROW(CreateTempFile("Nimbra"), EFOpenError);
  }
  setenv("TMPDIR", (FDir + "/missing").c_str(), 1);
  try {
    CreateTempFile("Nimbra");
    FAIL() << "no error for a missing directory";
  } catch (const EFOpenError& e) {
    EXPECT_NE(e.Message().find(FDir + "/missing"), std::string::npos) << e.Message();
  }
}

TEST_F(TempFileTest, FallsBackToTmpWithoutTmpDir) {
  unsetenv("TMPDIR");
  EXPECT_EQ(GetTempDirectory(), "/tmp");
  setenv("TMPDIR", "", 1);
  EXPECT_EQ(GetTempDirectory(), "/tmp");
}

}  // namespace rtl
