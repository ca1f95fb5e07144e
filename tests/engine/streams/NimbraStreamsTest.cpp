// Engine streams: memory, file and temporary streams, block-wise copies with progress, and the
// exact-transfer operations with their error reports.
#include "engine/streams/NimbraStreams.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "engine/foundation/NimbraExcept.h"
#include "engine/foundation/NimbraMemory.h"
#include "engine/foundation/NimbraStreamIO.h"
#include "platform/rtl/SystemUtils.h"
#include "tests/engine/EngineTestSupport.h"

namespace nimbra {

namespace {

// The values run 3, 10, 17 and so on, and repeat after 256 bytes because 7 is odd. A chunk that
// lands a few bytes off therefore shows up in a comparison.
std::vector<uint8_t> Bytes(int64_t n) {
  std::vector<uint8_t> v(static_cast<size_t>(n));
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>(i * 7 + 3);
  return v;
}

// Reads everything and puts the position back, so it can be called in the middle of a test without
// disturbing the checks on Position() that follow.
std::vector<uint8_t> ContentsOf(rtl::TStream& s) {
  int64_t keep = s.Position();
  std::vector<uint8_t> v(static_cast<size_t>(s.Size()));
  s.SetPosition(0);
  if (!v.empty()) {
    EXPECT_EQ(s.Read(v.data(), static_cast<int64_t>(v.size())), s.Size());
  }
  s.SetPosition(keep);
  return v;
}

// A memory stream that accepts only `Room` more bytes, like a disk that fills up.
class TFillingStream : public TNimbraMemoryStream {
 public:
  explicit TFillingStream(int64_t room) : Room(room) {}
  // Takes what still fits and reports the short count without raising, leaving it to the
  // exact-transfer functions to turn that into an error.
  int64_t Write(const void* buffer, int64_t count) override {
    int64_t n = std::min(count, Room);
    Room -= n;
    return TNimbraMemoryStream::Write(buffer, n);
  }
  int64_t Room;
};

// A stream whose seeks stop at its end instead of moving beyond it.
class TClampingStream : public TNimbraMemoryStream {
 public:
  // The base class accepts a position beyond the end, so the seek is made first and then pulled
  // back. The caller sees a successful call that landed somewhere else.
  int64_t Seek(int64_t offset, rtl::TSeekOrigin origin) override {
    int64_t to = TNimbraMemoryStream::Seek(offset, origin);
    return to > Size() ? TNimbraMemoryStream::Seek(Size(), rtl::TSeekOrigin::soBeginning) : to;
  }
};

// The names are fixed, not unique per run, so a test that creates such a file also deletes it.
std::string TempPath(const char* name) {
  return rtl::GetTempDirectory() + "/" + name;
}

TEST(NimbraStreamTest, EachKindStartsWithItsOwnDefaultBlockSize) {
  std::string name = TempPath("NimbraBlockSizeTest.bin");
  // The defaults are global variables that other tests depend on. They are saved here and put back
  // before the first check.
  const int32_t memoryDefault = NimbraMemoryStreamBlockSize;
  const int32_t fileDefault = NimbraFileStreamBlockSize;
  const int32_t temporaryDefault = NimbraTemporaryStreamBlockSize;
  NimbraMemoryStreamBlockSize = 11;
  NimbraFileStreamBlockSize = 22;
  NimbraTemporaryStreamBlockSize = 33;
  TNimbraMemoryStream memory;
  TNimbraTemporaryStream temporary;
  // The file stream is a temporary that closes at the end of this statement, so the file can be
  // deleted further down.
  int32_t file = TNimbraFileStream(name, TNimbraFileStream::fmCreate).BlockSize();
  NimbraMemoryStreamBlockSize = memoryDefault;
  NimbraFileStreamBlockSize = fileDefault;
  NimbraTemporaryStreamBlockSize = temporaryDefault;
  rtl::DeleteFile(name);
  // The defaults have been restored by now, so 11 shows that a stream copies the default when it
  // is made and does not look it up later.
  EXPECT_EQ(memory.BlockSize(), 11);
  EXPECT_EQ(file, 22);
  EXPECT_EQ(temporary.BlockSize(), 33);
  EXPECT_EQ(TNimbraMemoryStream().BlockSize(), 102400);  // a stream made now: the restored default
}

TEST(NimbraMemoryStreamTest, WriteReadSeek) {
  TNimbraMemoryStream s;
  EXPECT_EQ(s.BlockSize(), 102400);
  auto data = Bytes(1000);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(s.Write(data.data() + i * 100, 100), 100);
  EXPECT_EQ(s.Size(), 1000);
  EXPECT_EQ(s.Position(), 1000);
  EXPECT_EQ(ContentsOf(s), data);

  uint8_t b[8];
  EXPECT_EQ(s.Read(b, 8), 0);  // at the end
  // Three bytes before the end of 1000, so the read of 8 that follows gets 3 and the last of them
  // is byte 999.
  EXPECT_EQ(s.Seek(-3, rtl::TSeekOrigin::soEnd), 997);
  EXPECT_EQ(s.Read(b, 8), 3);
  EXPECT_EQ(b[2], data[999]);
  EXPECT_EQ(s.Seek(-500, rtl::TSeekOrigin::soCurrent), 500);
  // The target would be -1. The seek throws, and the position must still be 500 afterwards.
  EXPECT_THROW(s.Seek(-501, rtl::TSeekOrigin::soCurrent), rtl::EStreamError);
  EXPECT_EQ(s.Position(), 500);

  s.SetSize(200);  // lowers the position to the size
  EXPECT_EQ(s.Position(), 200);
  EXPECT_EQ(ContentsOf(s), std::vector<uint8_t>(data.begin(), data.begin() + 200));
  s.SetSize(0);
  // An emptied stream gives its block back instead of keeping it for reuse, so pointers taken from
  // Memory() earlier are no longer valid.
  EXPECT_EQ(s.Memory(), nullptr);
  EXPECT_EQ(s.Position(), 0);
}

TEST(NimbraMemoryStreamTest, WritingPastTheEndFillsTheGapWithZeros) {
  TNimbraMemoryStream s;
  s.Write("ab", 2);
  // The stream holds two bytes, so a position of 6 leaves four to be filled. Memory fresh from the
  // allocator need not be zero, hence the check of the gap's contents.
  s.Seek(6, rtl::TSeekOrigin::soBeginning);
  s.Write("z", 1);
  std::vector<uint8_t> expected = {'a', 'b', 0, 0, 0, 0, 'z'};
  EXPECT_EQ(ContentsOf(s), expected);
}

TEST(NimbraMemoryStreamTest, AdoptsABlockAndReleasesIt) {
  int64_t before = MemoryManager().AllocatedSize();
  {
    TNimbraBlockPtr<uint8_t> block = NewBlock(5);
    std::memcpy(block.get(), "hello", 5);
    // The stream takes over ownership of the block and its size, and starts at position 0, so the
    // contents can be read at once. The inner scope ends its life before the memory figure is
    // compared.
    TNimbraMemoryStream s(std::move(block));
    EXPECT_EQ(s.Size(), 5);
    EXPECT_EQ(s.Position(), 0);
    char text[5];
    ReadStreamBuffer(text, 5, s, 1);
    EXPECT_EQ(std::string(text, 5), "hello");
  }
  EXPECT_EQ(MemoryManager().AllocatedSize(), before);
}

TEST(NimbraMemoryStreamTest, EmptyingReportsADamagedBlockAndLeavesTheStreamEmpty) {
  TNimbraMemoryStream s;
  s.SetSize(4);
  s.Memory()[4] = 0;  // one byte past the block, into its tail guard
  // The damage is noticed when the block is released. The stream must let go of the block before
  // the error leaves SetSize, or a later call would meet the same damaged block again.
  EXPECT_EQ(Raised([&] { s.SetSize(0); }).NativeError(), 30137);
  EXPECT_EQ(s.Memory(), nullptr);
  EXPECT_EQ(s.Size(), 0);
  EXPECT_EQ(s.Position(), 0);
  EXPECT_EQ(s.Write("ab", 2), 2);  // and usable again
  EXPECT_EQ(ContentsOf(s), (std::vector<uint8_t>{'a', 'b'}));
}

TEST(NimbraExactTransferTest, ShortReadReportsItsFigures) {
  TNimbraMemoryStream s;
  auto data = Bytes(10);
  WriteStreamBuffer(data.data(), 10, s, 1);
  // Two of the ten bytes remain. The message must name the position before the read, 8, and not
  // the 10 where the short read stopped.
  s.SetPosition(8);
  uint8_t b[4];
  auto e = Raised([&] { ReadStreamBuffer(b, 4, s, 10401); });
  EXPECT_EQ(e.Message(),
            "Cannot read from stream. Position = 8, Stream size = 10, Block size = 4, Bytes Read "
            "= 2 - Native error: 10401");
}

TEST(NimbraExactTransferTest, ShortWriteReportsItsFigures) {
  // Room for six: the first write takes four, the second gets two of its four bytes in. The
  // reported position is from before the failed write, while the size of 6 already includes those
  // two bytes.
  TFillingStream s(6);
  auto data = Bytes(8);
  WriteStreamBuffer(data.data(), 4, s, 1);
  auto e = Raised([&] { WriteStreamBuffer(data.data(), 4, s, 10398); });
  EXPECT_EQ(e.Message(),
            "Cannot write to stream. Position = 4, Stream size = 6, Block size = 4, Bytes Write = "
            "2 - Native error: 10398");
}

TEST(NimbraExactTransferTest, FixedFieldsTravelInTheirStoredForm) {
  TNimbraMemoryStream s;
  // Fields are stored with the low byte first: 0x0102 becomes 02 01, and -2 becomes FE FF FF FF.
  // The double 1.0 is 0x3FF0000000000000, so its two non-zero bytes come last. Together they make
  // 14 bytes.
  WriteStreamFixed(uint16_t{0x0102}, s, 1);
  WriteStreamFixed(int32_t{-2}, s, 1);
  WriteStreamFixed(1.0, s, 1);
  const std::vector<uint8_t> expected = {0x02, 0x01, 0xFE, 0xFF, 0xFF, 0xFF, 0,
                                         0,    0,    0,    0,    0,    0xF0, 0x3F};
  EXPECT_EQ(ContentsOf(s), expected);

  s.SetPosition(0);
  EXPECT_EQ(ReadStreamFixed<uint16_t>(s, 1), 0x0102);
  EXPECT_EQ(ReadStreamFixed<int32_t>(s, 1), -2);
  s.SetPosition(10);  // four of the double's eight bytes remain
  EXPECT_EQ(Raised([&] { ReadStreamFixed<double>(s, 10185); }).Message(),
            "Cannot read from stream. Position = 10, Stream size = 14, Block size = 8, Bytes Read "
            "= 4 - Native error: 10185");
  // Room for three of the four bytes, so the write comes up short and the code passed by the
  // caller is raised.
  TFillingStream full(3);
  EXPECT_EQ(Raised([&] { WriteStreamFixed(uint32_t{7}, full, 10181); }).NativeError(), 10181);
}

TEST(NimbraExactTransferTest, FullDiskWriteRaisesTheCallersCode) {
  struct stat info;
  // This device refuses writes as a full disk would, but it does not exist on all systems, so the
  // test is skipped without it.
  if (::stat("/dev/full", &info) != 0) GTEST_SKIP() << "no /dev/full on this system";
  TNimbraFileStream full("/dev/full", TNimbraFileStream::fmOpenWrite);
  auto data = Bytes(16);
  auto e = Raised([&] { WriteStreamBuffer(data.data(), 16, full, 10427); });
  EXPECT_EQ(e.NativeError(), 10427);
  // The file stream reports the failed system call as 0 bytes written, and that count ends up in
  // the message.
  EXPECT_NE(e.Message().find("Block size = 16, Bytes Write = 0"), std::string::npos);
}

TEST(NimbraExactTransferTest, FailedSeeksReportRequestedAndActualPositions) {
  TNimbraMemoryStream s;
  auto data = Bytes(10);
  s.Write(data.data(), 10);
  s.SetPosition(3);
  // The error code comes before the position: this moves to 7 and would raise code 1.
  SetStreamPosition(s, 1, 7);
  EXPECT_EQ(s.Position(), 7);

  // The memory stream throws on a negative position. The function must turn that into its own
  // error and still report the unchanged position 7.
  auto refused = Raised([&] { SetStreamPosition(s, 10202, -1); });
  EXPECT_EQ(refused.Message(),
            "Cannot set stream position to -1. Position = 7, Size = 10 - Native error: 10202");

  TClampingStream clamping;
  clamping.Write(data.data(), 10);
  // Here the seek does not throw, so the failure is found by comparing the position reached, 10,
  // with the 50 requested.
  auto landed = Raised([&] { SetStreamPosition(clamping, 10155, 50); });
  EXPECT_EQ(landed.Message(),
            "Cannot set stream position to 50. Position = 10, Size = 10 - Native error: 10155");
}

TEST(NimbraStreamCopyTest, SaveToStreamCopiesInChunksAndRestoresPositions) {
  TNimbraMemoryStream source, destination;
  auto data = Bytes(10);
  source.Write(data.data(), 10);
  source.SetPosition(4);
  destination.Write("xy", 2);
  source.SetBlockSize(3);
  std::vector<double> progress;
  source.SetOnProgress([&](TNimbraStream* sender, double percent) {
    EXPECT_EQ(sender, &source);
    progress.push_back(percent);
  });

  // The copy covers the whole source, although its position is 4, and goes in at the destination's
  // position, 2. Both positions are back in place afterwards.
  source.SaveToStream(destination);
  // Chunks of 3, 3, 3 and 1 out of ten bytes give 30, 60, 90 and 100. A 0 is reported before the
  // first chunk and a further 100 when the copy is finished.
  EXPECT_EQ(progress, (std::vector<double>{0, 30, 60, 90, 100, 100}));
  std::vector<uint8_t> expected = {'x', 'y'};
  expected.insert(expected.end(), data.begin(), data.end());
  EXPECT_EQ(ContentsOf(destination), expected);
  EXPECT_EQ(source.Position(), 4);
  EXPECT_EQ(destination.Position(), 2);
}

TEST(NimbraStreamCopyTest, SaveToStreamOfAnEmptyStream) {
  TNimbraMemoryStream source, destination;
  std::vector<double> progress;
  source.SetOnProgress([&](TNimbraStream*, double percent) { progress.push_back(percent); });
  source.SaveToStream(destination);
  // With no chunk to report, the opening 0 and the closing 100 remain, so a listener still sees a
  // beginning and an end.
  EXPECT_EQ(progress, (std::vector<double>{0, 100}));
  EXPECT_EQ(destination.Size(), 0);
}

TEST(NimbraStreamCopyTest, CopyFromReplacesContentsWithASlice) {
  TNimbraMemoryStream source, target;
  auto data = Bytes(100);
  source.Write(data.data(), 100);
  source.SetPosition(42);
  target.Write("old contents", 12);
  target.SetPosition(0);
  target.SetBlockSize(16);
  std::vector<double> progress;
  target.SetOnProgress([&](TNimbraStream*, double percent) { progress.push_back(percent); });

  // The count comes first, then the offset in the source: 40 bytes from position 50, that is bytes
  // 50 to 89.
  target.CopyFrom(source, 40, 50);
  EXPECT_EQ(ContentsOf(target), std::vector<uint8_t>(data.begin() + 50, data.begin() + 90));
  // The percentage is the source position relative to the whole source, not the share of the slice
  // copied: after chunks of 16, 16 and 8 it stands at 66, 82 and 90 of 100.
  EXPECT_EQ(progress, (std::vector<double>{66, 82, 90}));
  EXPECT_EQ(source.Position(), 42);
  EXPECT_EQ(target.Position(), 0);

  // Loads the entire source from its beginning, although its position is 42.
  target.LoadFromStream(source);
  EXPECT_EQ(ContentsOf(target), data);
}

TEST(NimbraStreamCopyTest, CopyFailuresRaiseTheirCodes) {
  TNimbraMemoryStream source;
  auto data = Bytes(10);
  source.Write(data.data(), 10);

  TNimbraMemoryStream target;
  // A block size of 0 would let a chunk-wise copy run without progress, so both directions refuse
  // it, with a code of their own.
  target.SetBlockSize(0);
  EXPECT_EQ(Raised([&] { target.SaveToStream(source); }).Message(),
            "Stream block size = 0 is not allowed - Native error: 10418");
  EXPECT_EQ(Raised([&] { target.CopyFrom(source, 5, 0); }).NativeError(), 10419);
  target.SetBlockSize(4);

  // Asking for more than the source holds: the last chunk comes up short.
  auto shortRead = Raised([&] { target.CopyFrom(source, 12, 0); });
  // Two chunks of 4 succeed, and the third finds 2 bytes. The position named is the start of the
  // failing chunk.
  EXPECT_EQ(shortRead.Message(),
            "Cannot read from stream. Position = 8, Stream size = 10, Block size = 4, Bytes Read "
            "= 2 - Native error: 10148");
  EXPECT_EQ(target.Size(), 8);  // what was written before the failure stays

  // The first chunk of 4 fits and leaves room for one byte, so the second chunk fails after
  // writing 1.
  TFillingStream small(5);
  small.SetBlockSize(4);
  auto shortWrite = Raised([&] { small.CopyFrom(source, 10, 0); });
  EXPECT_EQ(shortWrite.NativeError(), 10149);
  EXPECT_NE(shortWrite.Message().find("Position = 4, Stream size = 5, Block size = 4, Bytes "
                                      "Write = 1"),
            std::string::npos);

  source.SetBlockSize(4);
  TFillingStream tiny(3);
  EXPECT_EQ(Raised([&] { source.SaveToStream(tiny); }).NativeError(), 10147);
}

TEST(NimbraFileStreamTest, CreateWriteReopenResize) {
  std::string name = TempPath("NimbraFileStreamTest.bin");
  auto data = Bytes(300);
  {
    // The inner scope closes the file, so that the second stream reads what actually reached it.
    TNimbraFileStream f(name, TNimbraFileStream::fmCreate);
    WriteStreamBuffer(data.data(), 300, f, 1);
    EXPECT_EQ(f.Size(), 300);
    f.SetPosition(250);
    f.SetSize(100);  // position beyond the new end moves to it
    EXPECT_EQ(f.Position(), 100);
    f.SetPosition(40);
    f.SetSize(200);  // extending keeps the position; new bytes are zero
    EXPECT_EQ(f.Position(), 40);
  }
  {
    TNimbraFileStream f(name, TNimbraFileStream::fmOpenRead | TNimbraFileStream::fmShareDenyWrite);
    auto contents = ContentsOf(f);
    // Stops the test if the size is wrong, because the comparisons below would otherwise run past
    // the end of the vector.
    ASSERT_EQ(contents.size(), 200u);
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + 100, contents.begin()));
    EXPECT_TRUE(std::all_of(contents.begin() + 100, contents.end(), [](uint8_t c) { return !c; }));
    EXPECT_EQ(f.Write(data.data(), 4), 0);  // read-only handle: the failed call counts 0
  }
  rtl::DeleteFile(name);
}

TEST(NimbraFileStreamTest, FailuresToCreateOrOpen) {
  std::string missingDir = TempPath("no-such-dir-for-nimbra/x.bin");
  EXPECT_EQ(Raised([&] { TNimbraFileStream f(missingDir, TNimbraFileStream::fmCreate); }).Message(),
            "Cannot create file. FileName = " + missingDir + " - Native error: 10104");
  std::string missing = TempPath("no-such-file-for-nimbra.bin");
  // The same kind of call as above, but opening an existing file instead of creating one: the
  // message adds the mode and the code differs.
  EXPECT_EQ(Raised([&] { TNimbraFileStream f(missing, 2); }).Message(),
            "Cannot open file. FileName = " + missing + ", Mode = 2 - Native error: 10105");
  // The path exists, so it is the mode, 3, that is refused.
  EXPECT_EQ(Raised([&] { TNimbraFileStream f("/dev/null", 3); }).NativeError(), 10105);
}

TEST(NimbraTemporaryStreamTest, MovesToAFileOncePastTheLimit) {
  auto data = Bytes(1200000);
  std::string fileName;
  {
    TNimbraTemporaryStream t;
    EXPECT_EQ(t.MemoryLimit(), 1048576);
    EXPECT_EQ(t.Write(data.data(), 600000), 600000);
    EXPECT_TRUE(t.InMemory());
    EXPECT_TRUE(t.TempFileName().empty());
    t.SetPosition(100);  // the move keeps the position, not the end
    // The write ends at 600100, below the limit of 1048576, yet the move is expected: the bytes
    // held and the bytes written are 1200000 together. The overlap of the two is not deducted.
    WriteStreamBuffer(data.data() + 100, 600000, t, 1);
    EXPECT_FALSE(t.InMemory());
    fileName = t.TempFileName();
    // Searching backwards from position 0 can match at the very start alone, so this tests for a
    // prefix.
    EXPECT_EQ(fileName.rfind(rtl::GetTempDirectory() + "/Nimbra", 0), 0u) << fileName;
    EXPECT_TRUE(rtl::FileExists(fileName));
    EXPECT_EQ(t.Position(), 600100);
    WriteStreamBuffer(data.data() + 600100, 599900, t, 1);
    EXPECT_EQ(t.Size(), 1200000);
    EXPECT_EQ(ContentsOf(t), data);
  }
  // The stream is gone at the end of the scope, and its temporary file must have gone with it. The
  // name was copied out beforehand for this check.
  EXPECT_FALSE(rtl::FileExists(fileName));
}

TEST(NimbraTemporaryStreamTest, FailedMoveLeavesTheStreamInMemory) {
  const char* old = std::getenv("TMPDIR");
  // The text is copied because the pointer from getenv may no longer be valid once setenv has
  // changed the variable. After that, the pointer serves just to tell whether the variable was
  // set.
  std::string saved = old ? old : "";
  TNimbraTemporaryStream t;
  t.SetMemoryLimit(8);
  // Exactly as many bytes as the limit allows, which still stay in memory. The ninth byte forces
  // the move.
  t.Write("12345678", 8);
  setenv("TMPDIR", "/nonexistent-dir-for-nimbra", 1);
  auto e = Raised([&] { t.Write("9", 1); });
  // The environment is put back before the checks, since it is shared by the whole process and the
  // second attempt below needs a usable directory.
  if (old)
    setenv("TMPDIR", saved.c_str(), 1);
  else
    unsetenv("TMPDIR");
  // The code is the one for a file that cannot be created. The eight bytes, the size and the
  // position must be as they were, so that the caller can try again.
  EXPECT_EQ(e.NativeError(), 10104);
  EXPECT_TRUE(t.InMemory());
  EXPECT_EQ(t.Size(), 8);
  EXPECT_EQ(t.Position(), 8);
  EXPECT_EQ(t.Write("9", 1), 1);  // with the directory back, the move succeeds
  EXPECT_FALSE(t.InMemory());
  std::vector<uint8_t> expected = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(ContentsOf(t), expected);
}

}  // namespace

}  // namespace nimbra
