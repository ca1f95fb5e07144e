// The compressed BLOB stream: its stored form, reading, appending, seeking, resizing, and what it
// does with damaged stored bytes; the block checksum and the per-block codecs beneath it.
#include "engine/streams/NimbraCompression.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/foundation/NimbraCodes.h"
#include "engine/foundation/NimbraCoding.h"
#include "engine/foundation/NimbraExcept.h"
#include "engine/foundation/NimbraMemory.h"
#include "engine/streams/NimbraStreams.h"
#include "tests/engine/EngineTestSupport.h"

namespace nimbra {

namespace {

using TBytes = std::vector<uint8_t>;

// The algorithms that code blocks in this build: every table of round trips runs over them.
const std::vector<TNimbraCompressionAlgorithm> CodingAlgorithms = {caZlib, caBZip2, caPPMd};

// Text-like bytes that compress, with some noise so that blocks differ.
TBytes Sample(int64_t n, uint32_t seed = 1) {
  // The array ends in a NUL, which sizeof counts, so the index below wraps at sizeof minus one and
  // no zero byte slips into the text.
  static const char words[] = "the quick brown fox jumps over the lazy dog and keeps running ";
  // A fixed seed makes the bytes the same on each run. About one byte in sixteen is replaced by a
  // random one, so the data compresses but blocks of it still differ from each other.
  std::mt19937 gen(seed);
  TBytes v(static_cast<size_t>(n));
  for (size_t i = 0; i < v.size(); ++i)
    v[i] = (gen() % 16 == 0) ? static_cast<uint8_t>(gen()) : words[i % (sizeof words - 1)];
  return v;
}

// The bitwise definition of the block checksum, independent of zlib.
uint32_t BitwiseCrc(const TBytes& data, uint32_t crc = 0) {
  // The register starts at the caller's value and is returned as it stands, with no inversion at
  // either end. Empty input therefore returns the start value, and the checksum of one piece can
  // be passed in to continue with the next.
  for (uint8_t b : data) {
    crc ^= b;
    // Bits leave at the low end. The subtraction from zero gives a mask of 32 ones when the
    // outgoing bit is 1 and zero otherwise, so the polynomial is folded in just for a 1 bit,
    // without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return crc;
}

// Size and BlockCount keep their defaults, which suits a new stream. To reopen a stored one, use
// the parameters that Store or Params() hands back, since those carry the final figures.
TNimbraCompressedStreamParams NewParams(TNimbraCompressionAlgorithm algorithm, uint8_t mode,
                                        int32_t blockSize, int64_t start = 0) {
  TNimbraCompressedStreamParams p;
  p.Algorithm = algorithm;
  p.Mode = mode;
  p.BlockSize = blockSize;
  p.StartPosition = start;
  return p;
}

// Expects a single Read call to deliver the whole stream, however many blocks it spans, and leaves
// the position at the end. A caller that cares about the position must seek again afterwards.
TBytes ReadAll(TNimbraCompressedBLOBStream& s) {
  TBytes out(static_cast<size_t>(s.Size()));
  s.Seek(0, rtl::TSeekOrigin::soBeginning);
  if (!out.empty()) {
    EXPECT_EQ(s.Read(out.data(), s.Size()), s.Size());
  }
  return out;
}

// Copies the raw stored form, headers included, so a test can compare it later or damage the copy.
// An empty stream, whose memory may be null, gives an empty vector.
TBytes StoredBytes(TNimbraMemoryStream& underlying) {
  return TBytes(underlying.Memory(), underlying.Memory() + underlying.Size());
}

// Every test ends with the engine memory manager where it started: the stream's buffers go back.
class CompressedStreamTest : public ::testing::Test {
 protected:
  void SetUp() override { FAllocated = MemoryManager().AllocatedSize(); }
  // The order matters: the compressed streams hold a reference to the underlying stream, so they
  // go first, and the allocation figure is compared after both have returned their memory.
  void TearDown() override {
    FStreams.clear();
    FUnderlying.reset();
    EXPECT_EQ(MemoryManager().AllocatedSize(), FAllocated);
  }

  // Made on first use and then shared by all streams the fixture opens, so what one stream stores
  // another can read. Tests that need a blank one call SetSize(0) on it.
  TNimbraMemoryStream& Underlying() {
    if (!FUnderlying) FUnderlying = std::make_unique<TNimbraMemoryStream>();
    return *FUnderlying;
  }
  TNimbraCompressedBLOBStream& Create(const TNimbraCompressedStreamParams& params) {
    return Open(params, true);
  }
  // The stream is owned by the fixture until TearDown. References returned earlier stay valid when
  // the vector grows, because it moves the pointers and not the streams. Several streams may be
  // open over the same bytes, so do not go on using an older one after a newer one has changed
  // them.
  TNimbraCompressedBLOBStream& Open(const TNimbraCompressedStreamParams& params, bool isNew = false,
                                    bool tolerant = false) {
    FStreams.push_back(
        std::make_unique<TNimbraCompressedBLOBStream>(Underlying(), tolerant, isNew, params));
    return *FStreams.back();
  }
  // A stream holding `data`, written in one call, and its final parameters.
  TNimbraCompressedStreamParams Store(const TNimbraCompressedStreamParams& params,
                                      const TBytes& data) {
    // The returned parameters are a copy taken after the write, with Size and BlockCount filled
    // in. They are what a later Open needs, because the tests keep them apart from the stored
    // bytes.
    auto& s = Create(params);
    if (!data.empty()) {
      EXPECT_EQ(s.Write(data.data(), static_cast<int64_t>(data.size())),
                static_cast<int64_t>(data.size()));
    }
    return s.Params();
  }

 private:
  int64_t FAllocated = 0;
  std::unique_ptr<TNimbraMemoryStream> FUnderlying;
  // Declared after the underlying stream so that, even without TearDown, members are destroyed in
  // an order that releases the streams first.
  std::vector<std::unique_ptr<TNimbraCompressedBLOBStream>> FStreams;
};

}  // namespace

// ---- Checksum and codecs ----------------------------------------------------------------------

TEST(NimbraCrc32Test, IsTheReflectedCrcWithoutInversions) {
  // The customary CRC-32 of these three bytes is 0x352441C2. Starting from 0 and skipping the
  // final inversion gives the other value expected here, so stored checksums cannot be compared
  // with those of ordinary CRC tools.
  const TBytes abc = {'a', 'b', 'c'};
  EXPECT_EQ(NimbraCrc32(abc), 0xCA6598D0u);
  // With no bytes to process the starting register comes back unchanged, be it the default 0 or a
  // given value.
  EXPECT_EQ(NimbraCrc32({}), 0u);
  EXPECT_EQ(NimbraCrc32({}, 0x1234u), 0x1234u);
}

TEST(NimbraCrc32Test, AgreesWithTheBitwiseDefinitionAtEveryLengthAndAlignment) {
  // Long inputs take the carry-less multiplication path where the processor has one; every
  // length around its 64- and 16-byte steps, at every alignment, must give the same checksum.
  const TBytes data = Sample(70000 + 3, 17);
  // The sample is 70003 bytes long so that the longest piece, 70000 bytes at offset 3, still ends
  // exactly at its end.
  const std::span<const uint8_t> all(data);
  std::vector<size_t> lengths;
  // Reaching 260 covers four 64-byte steps and a remainder of 4, so each switch between the step
  // sizes and the leftover bytes is crossed at least once.
  for (size_t n = 0; n <= 260; ++n) lengths.push_back(n);
  for (size_t n : {1000, 4096 + 15, 65536, 70000}) lengths.push_back(n);
  for (size_t n : lengths)
    for (size_t offset = 0; offset < 4; ++offset) {
      const std::span<const uint8_t> piece = all.subspan(offset, n);
      ASSERT_EQ(NimbraCrc32(piece), BitwiseCrc(TBytes(piece.begin(), piece.end())))
          << n << " at " << offset;
    }
  // Checked in two pieces, it gives the checksum of the whole.
  for (size_t split : {0, 1, 63, 64, 100, 4097, 70000}) {
    // The checksum of the first part becomes the starting register of the second. A split at 0
    // begins with an empty part, and one at 70000 leaves a tail of 3 bytes.
    EXPECT_EQ(NimbraCrc32(all.subspan(split), NimbraCrc32(all.first(split))), NimbraCrc32(all))
        << split;
  }
  // A starting register other than 0 enters the fast path too.
  EXPECT_EQ(NimbraCrc32(all.first(300), 0xDEADBEEFu),
            BitwiseCrc(TBytes(data.begin(), data.begin() + 300), 0xDEADBEEFu));
}

TEST(NimbraBlockCodecsTest, DecodingTellsTooMuchFromTooLittleFromDamaged) {
  const TBytes data = Sample(5000);
  for (TNimbraCompressionAlgorithm algorithm : CodingAlgorithms) {
    SCOPED_TRACE(static_cast<int>(algorithm));
    // The buffer is sized for the worst case and then cut to the length the coder reports. The
    // decoder must be given exactly the coded bytes, because surplus ones count as damage for zlib
    // and bzip2.
    TBytes coded(static_cast<size_t>(CompressBound(algorithm, 5000)));
    const auto length = CompressBlock(algorithm, 5, data, coded);
    ASSERT_TRUE(length);
    coded.resize(*length);

    TBytes out(5000);
    // The result is the number of bytes decoded. When the output does not fit, it is the room plus
    // one instead, so a caller that expects a full block can tell too much from too little by
    // comparing the count; damage gives no value at all.
    EXPECT_EQ(DecompressBlock(algorithm, coded, out), 5000u);
    EXPECT_EQ(out, data);
    TBytes room(6000);
    EXPECT_EQ(DecompressBlock(algorithm, coded, room), 5000u);
    TBytes small(4999);
    EXPECT_EQ(DecompressBlock(algorithm, coded, small), 5000u);  // 4999 + 1: more than room
    TBytes none;
    // The same rule with no room at all: 0 + 1 = 1, even though 5000 bytes were waiting.
    EXPECT_EQ(DecompressBlock(algorithm, coded, none), 1u);

    // zlib and bzip2 frame their data and know its end; PPMd's range coder stops at its end mark,
    // which it may decode before reading the last flushed bytes, and does not look at what follows
    // (the block checksum still guards what it decodes).
    if (algorithm != caPPMd) {
      const TBytes truncated(coded.begin(), coded.end() - 1);
      EXPECT_FALSE(DecompressBlock(algorithm, truncated, out));
      TBytes trailing = coded;
      trailing.push_back(0);
      EXPECT_FALSE(DecompressBlock(algorithm, trailing, out));
    }
    EXPECT_FALSE(DecompressBlock(algorithm, {}, out));
    TBytes garbage = coded;
    // Overwriting the first four bytes destroys the signature that zlib and bzip2 data begin with,
    // so decoding must stop there and not produce bytes from what follows.
    std::fill(garbage.begin(), garbage.begin() + 4, uint8_t{0xFF});
    EXPECT_FALSE(DecompressBlock(algorithm, garbage, out));

    // An output buffer too small for the coded form is a failure, not an overrun.
    TBytes tiny(4);
    EXPECT_FALSE(CompressBlock(algorithm, 5, data, tiny));
  }
}

// The block checksum, not zlib's Adler-32, vouches for zlib output: a damaged Adler-32 trailer
// over intact data still decodes (and the stream's CRC check passes), while the header is checked
// and the trailer must be there.
TEST(NimbraBlockCodecsTest, ZlibBlocksAreCheckedByTheBlockChecksum) {
  const TBytes data = Sample(5000);
  TBytes coded(static_cast<size_t>(CompressBound(caZlib, 5000)));
  const auto length = CompressBlock(caZlib, 6, data, coded);
  ASSERT_TRUE(length);
  coded.resize(*length);
  TBytes out(5000);

  TBytes trailer = coded;
  // The last four bytes of zlib data are its Adler-32, so this changes the check value alone and
  // leaves the deflated data intact.
  trailer.back() ^= 0x5A;
  EXPECT_EQ(DecompressBlock(caZlib, trailer, out), 5000u);
  EXPECT_EQ(out, data);

  TBytes dictionary = coded;  // a preset dictionary is not part of the format
  // FDICT set, FCHECK made right again so that only the dictionary flag is wrong.
  uint8_t flg = static_cast<uint8_t>((dictionary[1] & 0xC0) | 0x20);
  // The two header bytes, read as one big-endian number, must be divisible by 31. With a first
  // byte of 0x78 and flags of 0xA0 the number is 30880, remainder 4, so 27 is added: 0x78BB is
  // 30907, or 31 times 997. The outer remainder turns 31 into 0 when nothing needs adding.
  flg = static_cast<uint8_t>(flg | (31 - ((dictionary[0] << 8 | flg) % 31)) % 31);
  dictionary[1] = flg;
  EXPECT_FALSE(DecompressBlock(caZlib, dictionary, out));
  TBytes method = coded;  // not deflate
  // The low four bits of the first byte name the compression method, and 8 stands for deflate. The
  // upper four, the window size, are kept.
  method[0] = static_cast<uint8_t>((method[0] & 0xF0) | 0x07);
  EXPECT_FALSE(DecompressBlock(caZlib, method, out));
  // Five bytes hold the two-byte header and three more, too few for the four-byte trailer alone.
  EXPECT_FALSE(DecompressBlock(caZlib, TBytes(coded.begin(), coded.begin() + 5), out));
}

TEST(NimbraBlockCodecsTest, EachAlgorithmAcceptsItsOwnLevels) {
  const TBytes data = Sample(300);
  // Ample room for 300 bytes with any of the coders, so a refusal below comes from the algorithm
  // or the mode and not from a short buffer.
  TBytes out(2000);
  struct TCase {
    TNimbraCompressionAlgorithm Algorithm;
    int Mode;
    bool Codes;
  };
  // The edges of the accepted ranges: zlib takes 0 to 9, bzip2 takes 1 to 9. The last two rows
  // show that caNone and an unknown value yield no coded block, so callers must handle an uncoded
  // stream before they get here.
  for (const TCase& c : std::vector<TCase>{{caZlib, 0, true},
                                           {caZlib, 9, true},
                                           {caZlib, 10, false},
                                           {caZlib, -1, false},
                                           {caBZip2, 0, false},
                                           {caBZip2, 1, true},
                                           {caBZip2, 9, true},
                                           {caBZip2, 10, false},
                                           {caNone, 1, false},
                                           {static_cast<TNimbraCompressionAlgorithm>(9), 1, false}})
    EXPECT_EQ(CompressBlock(c.Algorithm, c.Mode, data, out).has_value(), c.Codes)
        << static_cast<int>(c.Algorithm) << " mode " << c.Mode;
  // An algorithm value read from damaged parameters may be anything; decoding answers it with an
  // empty result, just as it answers bad data.
  EXPECT_FALSE(DecompressBlock(static_cast<TNimbraCompressionAlgorithm>(9), data, out));
}

// ---- Parameters -------------------------------------------------------------------------------

TEST(NimbraCompressedStreamParamsTest, StoredFormIsLittleEndianAtFixedOffsets) {
  // The bytes within each of the wide fields differ, so a swapped byte order or a field written at
  // a neighbouring offset would change the values read back.
  TNimbraCompressedStreamParams p;
  p.BlockSize = 0x01020304;
  p.BlockCount = 0x0A0B0C0D0E0F1011;
  p.Size = 0x2122232425262728;
  p.StartPosition = 0x3132333435363738;
  p.Algorithm = caBZip2;
  p.Mode = 7;
  uint8_t stored[TNimbraCompressedStreamParams::EncodedLength];
  // The fill value makes skipped bytes visible. The two reserved bytes at offset 30 must come out
  // as zero, which holds only if EncodeTo writes them itself and does not rely on a cleared
  // buffer.
  std::memset(stored, 0xEE, sizeof stored);
  p.EncodeTo(stored);
  EXPECT_EQ(DecodeFixed32(stored + 0), 0x01020304u);
  EXPECT_EQ(DecodeFixed64(stored + 4), 0x0A0B0C0D0E0F1011u);
  EXPECT_EQ(DecodeFixed64(stored + 12), 0x2122232425262728u);
  EXPECT_EQ(DecodeFixed64(stored + 20), 0x3132333435363738u);
  // The algorithm is stored as its number, so the enumeration values are part of the stored form
  // and must not be renumbered.
  EXPECT_EQ(stored[28], 2);
  EXPECT_EQ(stored[29], 7);
  EXPECT_EQ(DecodeFixed16(stored + 30), 0u);
  EXPECT_EQ(TNimbraCompressedStreamParams::DecodeFrom(stored), p);
}

TEST(NimbraCompressedStreamParamsTest, DefaultBlockSizeGrowsWithTheMode) {
  // Indexed by mode: 100 KiB for 0, 512 KiB for 1 to 3, 1 MiB for 4 to 6 and 1.5 MiB for 7 to 9.
  // The default applies when a stream is created with block size 0.
  const int32_t expected[] = {102400,  524288,  524288,  524288,  1048576,
                              1048576, 1048576, 1572864, 1572864, 1572864};
  for (uint8_t mode = 0; mode <= 9; ++mode)
    EXPECT_EQ(DefaultCompressedBlockSize(mode), expected[mode]) << int{mode};
}

// ---- Round trips over algorithms and modes ----------------------------------------------------

struct TCoding {
  TNimbraCompressionAlgorithm Algorithm;
  uint8_t Mode;
};

// Builds names such as ZlibMode5. GoogleTest needs them unique and made of letters, digits and
// underscores; the array follows the numbering of the algorithms, so a new one needs an entry
// here.
std::string CodingName(const ::testing::TestParamInfo<TCoding>& info) {
  const char* names[] = {"None", "Zlib", "BZip2", "PPMd"};
  return std::string(names[CodeIndex(info.param.Algorithm)]) + "Mode" +
         std::to_string(info.param.Mode);
}

std::vector<TCoding> Codings() {
  std::vector<TCoding> all;
  for (TNimbraCompressionAlgorithm algorithm : CodingAlgorithms)
    for (uint8_t mode : {1, 5, 9}) all.push_back({algorithm, mode});
  return all;
}

// Runs each test below once per algorithm and mode. The small block lets modest samples span
// several blocks, and the expected block counts are computed from it.
class CompressedRoundTripTest : public CompressedStreamTest,
                                public ::testing::WithParamInterface<TCoding> {
 protected:
  static constexpr int32_t BlockSize = 4096;
  TNimbraCompressedStreamParams Params() const {
    return NewParams(GetParam().Algorithm, GetParam().Mode, BlockSize);
  }
};

TEST_P(CompressedRoundTripTest, StoresAndReadsBackEverySizeAroundABlock) {
  for (int64_t n : {0, 1, BlockSize - 1, BlockSize, BlockSize + 1, 3 * BlockSize + 17}) {
    SCOPED_TRACE(n);
    // A new stream starts storing at position 0, so the bytes left from the previous size are
    // removed first. Otherwise the closing check, that the last block ends where the underlying
    // stream ends, would count them.
    Underlying().SetSize(0);
    const TBytes data = Sample(n);
    const TNimbraCompressedStreamParams stored = Store(Params(), data);
    EXPECT_EQ(stored.Size, n);
    // Rounds up: 12305 bytes in blocks of 4096 give 16400 / 4096 = 4 blocks, the last holding 17
    // bytes. Size 0 gives no block at all, not an empty one.
    EXPECT_EQ(stored.BlockCount, (n + BlockSize - 1) / BlockSize);
    EXPECT_EQ(stored.BlockSize, BlockSize);

    auto& s = Open(stored);
    EXPECT_EQ(s.Size(), n);
    EXPECT_EQ(ReadAll(s), data);
    // Every block but the last is full; headers follow each other from the start.
    int64_t at = 0;
    for (int64_t i = 0; i < s.BlockCount(); ++i) {
      EXPECT_EQ(s.BlockOffset(i), at);
      EXPECT_EQ(s.BlockHeader(i).UncompressedSize, std::min<int64_t>(BlockSize, n - i * BlockSize));
      // BlockLength covers the header and the compressed bytes, so adding it leads to the next
      // header.
      at += s.BlockHeader(i).BlockLength;
    }
    EXPECT_EQ(at, Underlying().Size());
  }
}

TEST_P(CompressedRoundTripTest, AppendsInPiecesGiveTheSameBytes) {
  const TBytes data = Sample(5 * BlockSize + 123, 5);
  auto& s = Create(Params());
  size_t at = 0;
  // The pieces end at 1, 4095, 4097, 9097, 9100 and 17292 and so leave the last block short, cross
  // a boundary by one byte and span whole blocks. The oversized last piece is cut to the remaining
  // 3311 bytes.
  for (size_t piece : {1, 4094, 2, 5000, 3, 8192, 999999}) {
    const size_t n = std::min(piece, data.size() - at);
    ASSERT_EQ(s.Write(data.data() + at, static_cast<int64_t>(n)), static_cast<int64_t>(n));
    at += n;
    EXPECT_EQ(s.Position(), static_cast<int64_t>(at));
  }
  ASSERT_EQ(at, data.size());
  EXPECT_EQ(ReadAll(s), data);
  // The first check reads through the stream that did the appending. A second stream over the same
  // bytes shows that the stored form is complete without the writer's state.
  auto& again = Open(s.Params());
  EXPECT_EQ(ReadAll(again), data);
}

TEST_P(CompressedRoundTripTest, ReadsFromAnyPositionAcrossBlockBoundaries) {
  const TBytes data = Sample(4 * BlockSize + 10, 9);
  auto& s = Open(Store(Params(), data));
  std::mt19937 gen(3);
  for (int k = 0; k < 60; ++k) {
    // Starting points run up to 49 bytes beyond the end of the 16394 bytes, and counts up to two
    // blocks and 2 bytes, so a read may touch four blocks or none.
    const int64_t from = gen() % (data.size() + 50);
    const int64_t count = gen() % (2 * BlockSize + 3);
    // One byte more than requested, filled with a marker, so there is a byte to inspect even when
    // the read is complete or the count is 0.
    TBytes got(static_cast<size_t>(count) + 1, 0xAB);
    EXPECT_EQ(s.Seek(from, rtl::TSeekOrigin::soBeginning), from);
    // What remains from the starting point, limited to the count. From 16400 the difference is -6,
    // which the clamp turns into 0: reading beyond the end gives nothing and leaves the position
    // where the seek put it.
    const int64_t expected =
        std::clamp<int64_t>(static_cast<int64_t>(data.size()) - from, 0, count);
    ASSERT_EQ(s.Read(got.data(), count), expected) << from << " " << count;
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + expected,
                           data.begin() + std::min<int64_t>(from, data.size())));
    EXPECT_EQ(got[static_cast<size_t>(expected)], 0xAB);  // nothing beyond what was read
    EXPECT_EQ(s.Position(), from + expected);
  }
  EXPECT_EQ(s.Seek(-5, rtl::TSeekOrigin::soEnd), static_cast<int64_t>(data.size()) - 5);
  EXPECT_EQ(s.Seek(-10, rtl::TSeekOrigin::soCurrent), static_cast<int64_t>(data.size()) - 15);
  // A seek that would land before the start stops at 0 and raises nothing, unlike the plain memory
  // stream, which throws.
  EXPECT_EQ(s.Seek(-100000, rtl::TSeekOrigin::soCurrent), 0);
}

TEST_P(CompressedRoundTripTest, WritesOnlyAtTheEndAndFillsAGapWithZeros) {
  const TBytes data = Sample(BlockSize + 100);
  auto& s = Open(Store(Params(), data));
  // The raw bytes are kept so that a refused write can be shown to have left the stored form
  // untouched, not just the visible size.
  const TBytes before = StoredBytes(Underlying());
  s.Seek(0, rtl::TSeekOrigin::soBeginning);
  // A write before the end is turned down by a count of 0, without an exception, so callers must
  // look at the result.
  EXPECT_EQ(s.Write(data.data(), 10), 0);
  // One byte before the end of the 4196 bytes: even a write that would mostly append is refused as
  // a whole.
  s.Seek(BlockSize + 99, rtl::TSeekOrigin::soBeginning);
  EXPECT_EQ(s.Write(data.data(), 10), 0);
  EXPECT_EQ(StoredBytes(Underlying()), before);
  EXPECT_EQ(s.Size(), static_cast<int64_t>(data.size()));

  // Beyond the end: the gap becomes zeros, then the bytes follow.
  s.Seek(2 * BlockSize + 500, rtl::TSeekOrigin::soBeginning);
  // The gap runs from 4196 to 8692, which is 4496 zeros and fills up the partial second block
  // first. The result counts just the three bytes passed in, not the zeros.
  EXPECT_EQ(s.Write(data.data(), 3), 3);
  TBytes expected = data;
  expected.resize(2 * BlockSize + 500, 0);
  expected.insert(expected.end(), data.begin(), data.begin() + 3);
  EXPECT_EQ(s.Size(), static_cast<int64_t>(expected.size()));
  EXPECT_EQ(ReadAll(s), expected);
  EXPECT_EQ(ReadAll(Open(s.Params())), expected);
}

TEST_P(CompressedRoundTripTest, SetSizeExtendsWithZerosAndTruncates) {
  const TBytes data = Sample(3 * BlockSize + 700, 4);
  auto& s = Open(Store(Params(), data));
  struct TStep {
    int64_t Size;
  };
  TBytes expected = data;
  // The steps depend on each other. From 12988 bytes the stream grows out of a partial block,
  // shrinks to one byte of a block, then to an exact boundary, grows from full blocks, shrinks
  // into the first block, becomes empty and grows from nothing.
  for (int64_t size : {5 * BlockSize + 3, 2 * BlockSize + 1, 2 * BlockSize, 2 * BlockSize + 9,
                       BlockSize - 1, 0, 1000}) {
    SCOPED_TRACE(size);
    // Ten bytes beyond the size about to be set, so the position must be lowered in the growing
    // steps as well as the shrinking ones.
    s.Seek(size + 10, rtl::TSeekOrigin::soBeginning);
    s.SetSize(size);
    // Growing again after a cut must show zeros, not the bytes that stood there before; the vector
    // behaves the same way and serves as the model.
    expected.resize(static_cast<size_t>(size), 0);
    EXPECT_EQ(s.Size(), size);
    EXPECT_EQ(s.Position(), size);  // lowered to the new end
    EXPECT_EQ(s.Params().Size, size);
    EXPECT_EQ(s.BlockCount(), (size + BlockSize - 1) / BlockSize);
    EXPECT_EQ(ReadAll(s), expected);
    // The underlying stream ends behind the last block, and the stored form reopens.
    auto& again = Open(s.Params());
    EXPECT_EQ(ReadAll(again), expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Algorithms, CompressedRoundTripTest, ::testing::ValuesIn(Codings()),
                         CodingName);

// ---- Behaviour the format fixes ---------------------------------------------------------------

TEST_F(CompressedStreamTest, A250000ByteBlobIsThreeBlocksAndAReadTouchesOnlyItsBlocks) {
  // Two full blocks of 102400 leave 45200 bytes for the third.
  const TBytes data = Sample(250000);
  const auto params = Store(NewParams(caZlib, 6, 102400), data);
  auto& s = Open(params);
  ASSERT_EQ(s.BlockCount(), 3);
  EXPECT_EQ(s.BlockHeader(0).UncompressedSize, 102400u);
  EXPECT_EQ(s.BlockHeader(1).UncompressedSize, 102400u);
  EXPECT_EQ(s.BlockHeader(2).UncompressedSize, 45200u);
  // The three headers are left out of CompressedSize, which therefore is smaller than the space
  // taken in the underlying stream.
  EXPECT_EQ(s.CompressedSize(), s.BlockHeader(0).CompressedSize + s.BlockHeader(1).CompressedSize +
                                    s.BlockHeader(2).CompressedSize);
  // The rate is the percentage saved: 100000 compressed bytes would give 60.
  EXPECT_NEAR(s.CompressionRate(), (1.0 - s.CompressedSize() / 250000.0) * 100, 1e-9);

  // Damage block 0: a read at 204795 decodes blocks 1 and 2 only and still succeeds.
  Underlying().Memory()[20 + 10] ^= 0x55;
  // Opening succeeds although block 0 is damaged, since the change lies in the compressed bytes
  // behind the 20-byte header and those are not decoded until a read needs them.
  auto& reader = Open(params);
  // Block 2 starts at 204800, so ten bytes from here take the last five of block 1 and the first
  // five of block 2.
  reader.Seek(204795, rtl::TSeekOrigin::soBeginning);
  uint8_t got[10];
  ASSERT_EQ(reader.Read(got, 10), 10);
  EXPECT_TRUE(std::equal(got, got + 10, data.begin() + 204795));
  reader.Seek(0, rtl::TSeekOrigin::soBeginning);
  const int32_t code = NativeErrorOf([&] { reader.Read(got, 10); });
  // Either the decoder notices the damage itself (10087) or it yields bytes that fail the block
  // checksum (10089). Which one comes first depends on the coded data, so both are accepted.
  EXPECT_TRUE(code == 10087 || code == 10089) << code;
}

TEST_F(CompressedStreamTest, AlgorithmNoneStoresTheBlobItselfFromTheStartPosition) {
  const TBytes prefix = {9, 8, 7};
  Underlying().Write(prefix.data(), 3);
  const TBytes data = Sample(5000);
  // The start position of 3 places the stream behind the prefix. Without an algorithm there are no
  // blocks, and the block size stays 0.
  auto& s = Create(NewParams(caNone, 0, 0, 3));
  EXPECT_EQ(s.Write(data.data(), 5000), 5000);
  EXPECT_EQ(s.Size(), 5000);
  EXPECT_EQ(s.CompressedSize(), 5000);
  EXPECT_EQ(s.CompressionRate(), 0);
  TBytes expected = prefix;
  expected.insert(expected.end(), data.begin(), data.end());
  // No header or other mark is added: the underlying stream holds the prefix and then the plain
  // bytes.
  EXPECT_EQ(StoredBytes(Underlying()), expected);

  auto& again = Open(s.Params());
  EXPECT_EQ(ReadAll(again), data);
  again.Seek(4990, rtl::TSeekOrigin::soBeginning);
  uint8_t tail[20];
  EXPECT_EQ(again.Read(tail, 20), 10);  // stops at the stream's end
  again.SetSize(100);
  // Truncation counts from the start position: 3 + 100 = 103, so the prefix survives.
  EXPECT_EQ(Underlying().Size(), 103);
  EXPECT_EQ(again.Position(), 100);
  // Bytes behind the stored size are not the stream's.
  Underlying().Seek(0, rtl::TSeekOrigin::soEnd);
  Underlying().Write(prefix.data(), 3);
  auto& bounded = Open(again.Params());
  EXPECT_EQ(ReadAll(bounded), TBytes(data.begin(), data.begin() + 100));
}

TEST_F(CompressedStreamTest, ExtendingAnEmptyStreamGivesZerosInOneBlock) {
  // Block size 0 asks for the default of the mode, and the stream's own parameters then show the
  // size chosen. They must be kept for reopening.
  auto& s = Create(NewParams(caZlib, 1, 0));
  EXPECT_EQ(s.Params().BlockSize, 524288);
  s.SetSize(1000);
  EXPECT_EQ(s.BlockCount(), 1);
  EXPECT_EQ(ReadAll(s), TBytes(1000, 0));
  EXPECT_EQ(s.Position(), 1000);
}

TEST_F(CompressedStreamTest, ModeZeroStoresWithZlibAndFailsWithBZip2) {
  const TBytes data = Sample(3000);
  // Level 0 of zlib packs the data without compressing it, so the stored blocks are slightly
  // larger than the input but use the same headers and checks.
  auto& zlib = Create(NewParams(caZlib, 0, 1024));
  EXPECT_EQ(zlib.Write(data.data(), 3000), 3000);
  EXPECT_EQ(ReadAll(Open(zlib.Params())), data);

  Underlying().SetSize(0);
  auto& bzip2 = Create(NewParams(caBZip2, 0, 1024));
  std::string message;
  // The failure surfaces on the first write, not on creation. InSize is one block, and OutSize is
  // the worst case for it: 1024 plus one percent, 10, plus 600 makes 1634.
  EXPECT_EQ(NativeErrorOf([&] { bzip2.Write(data.data(), 3000); }, &message), 10085);
  EXPECT_EQ(message,
            "Compress buffer failed. CompAlg = 2, CompMode = 0, InSize = 1024, OutSize = 1634 - "
            "Native error: 10085");
  EXPECT_EQ(bzip2.Size(), 0);
  EXPECT_EQ(bzip2.BlockCount(), 0);
}

namespace {

// A memory stream that takes only `Room` more bytes, like a disk that fills up, and can refuse
// to shrink.
class TLimitedStream : public TNimbraMemoryStream {
 public:
  // Reports a short count instead of throwing, as a full disk does; the code above must compare
  // counts to notice.
  int64_t Write(const void* buffer, int64_t count) override {
    const int64_t n = std::min(count, Room);
    Room -= n;
    return TNimbraMemoryStream::Write(buffer, n);
  }
  // A refused shrink is silent too, so the caller can find out just by looking at the size
  // afterwards. Growing still works.
  void SetSize(int64_t size) override {
    if (size >= Size() || Shrinks) TNimbraMemoryStream::SetSize(size);
  }
  // Starts at 0, so a test must grant room before its first write.
  int64_t Room = 0;
  bool Shrinks = true;
};

}  // namespace

TEST_F(CompressedStreamTest, AFailedAppendKeepsWhatWasStored) {
  // The second block fails to store: the stream keeps describing the first.
  const TBytes data = Sample(3000);
  for (int64_t extra : {0, 25}) {
    SCOPED_TRACE(extra);
    TLimitedStream limited;
    // Built outside the fixture because it needs its own underlying stream, which is declared
    // first and so outlives it.
    TNimbraCompressedBLOBStream s(limited, false, true, NewParams(caZlib, 6, 1024));
    limited.Room = 1 << 20;
    ASSERT_EQ(s.Write(data.data(), 1024), 1024);
    // A block header takes 20 bytes. Room for 0 fails at the header with 10100; room for 25 takes
    // the header and five compressed bytes, then fails with 10101.
    limited.Room = extra;  // no room for the header, or for the compressed bytes
    EXPECT_EQ(NativeErrorOf([&] { s.Write(data.data() + 1024, 2000); }),
              extra == 0 ? 10100 : 10101);
    EXPECT_EQ(s.Size(), 1024);
    EXPECT_EQ(s.Params().BlockCount, 1);
    // The room is given back before reading so that what follows depends on the stored first block
    // alone. The half-written remains behind it must not show up.
    limited.Room = 1 << 20;
    EXPECT_EQ(ReadAll(s), TBytes(data.begin(), data.begin() + 1024));
  }
}

TEST_F(CompressedStreamTest, ATruncationTheUnderlyingStreamRefusesRaises) {
  const TBytes data = Sample(3000);
  struct TCase {
    int64_t Room;  // bytes the underlying stream still takes when truncating
    bool Shrinks;
    int32_t Code;
  };
  // Room and refusal are combined to stop the truncation at three points: writing the shortened
  // block's header, writing its data, and cutting the underlying stream.
  for (const TCase& c :
       std::vector<TCase>{{0, true, 10095}, {25, true, 10096}, {1 << 20, false, 10093}}) {
    SCOPED_TRACE(c.Code);
    TLimitedStream limited;
    limited.Room = 1 << 20;
    TNimbraCompressedBLOBStream s(limited, false, true, NewParams(caBZip2, 5, 1024));
    ASSERT_EQ(s.Write(data.data(), 3000), 3000);
    limited.Room = c.Room;
    limited.Shrinks = c.Shrinks;
    std::string message;
    // Byte 1500 lies inside the second block, so truncating is more than a cut: that block has to
    // be decoded, shortened to 476 bytes and stored again, which needs room for writing.
    EXPECT_EQ(NativeErrorOf([&] { s.SetSize(1500); }, &message), c.Code);
    if (c.Code != 10093) {
      EXPECT_EQ(message, "Error writing to stream - Native error: " + std::to_string(c.Code));
    }
  }
}

// ---- Damaged stored forms ---------------------------------------------------------------------

TEST_F(CompressedStreamTest, DamagedStoredFormsRaiseTheirCodesAndNeverReturnBadBytes) {
  constexpr int32_t BlockSize = 2048;
  const TBytes data = Sample(2 * BlockSize + 600);
  const auto good = Store(NewParams(caZlib, 6, BlockSize), data);
  // Kept as a pristine copy. Each case damages its own duplicate, so the cases do not affect one
  // another.
  const TBytes stored = StoredBytes(Underlying());
  auto& opened = Open(good);
  // Compressed lengths depend on the data, so the positions of the later headers are asked from an
  // opened stream and not computed.
  const int64_t second = opened.BlockOffset(1);
  const int64_t third = opened.BlockOffset(2);

  struct TCase {
    const char* Name;
    std::function<void(TBytes&, TNimbraCompressedStreamParams&)> Damage;
    int32_t OpenCode;  // 0: opens, then reading everything raises `ReadCode` (-1: 10087 to 10089)
    int32_t ReadCode;
    int64_t IntactBytes = 0;  // read correctly before the damaged block
  };
  // The cases rely on the header layout: compressed size at 0, uncompressed size at 4, checksum at
  // 8, each four bytes, then the eight-byte block length at 12. That makes 20 bytes, and the
  // length includes them.
  auto putHeader32 = [](TBytes& b, int64_t at, uint32_t v) { EncodeFixed32(b.data() + at, v); };
  const std::vector<TCase> cases = {
      {"flipped compressed bit", [&](TBytes& b, auto&) { b[second + 20 + 7] ^= 0x10; }, 0, -1,
       BlockSize},
      {"checksum altered", [&](TBytes& b, auto&) { b[second + 8] ^= 1; }, 0, 10089, BlockSize},
      {"compressed bytes cut short", [&](TBytes& b, auto&) { b.resize(b.size() - 5); }, 10082, 0},
      {"header cut short", [&](TBytes& b, auto&) { b.resize(second + 10); }, 10082, 0},
      {"no blocks at all", [&](TBytes& b, auto&) { b.clear(); }, 10082, 0},
      {"block length disagrees with its header",
       [&](TBytes& b, auto&) { EncodeFixed64(b.data() + 12, 0); }, 10083, 0},
      {"huge compressed size",
       [&](TBytes& b, auto&) {
         // The block length is raised along with the size, so the two agree and the case gets past
         // the check behind 10083. It must then fail because the stream does not hold that many
         // bytes.
         putHeader32(b, 0, 0xFFFFFFF0u);
         EncodeFixed64(b.data() + 12, 20 + int64_t{0xFFFFFFF0u});
       },
       10082, 0},
      {"uncompressed size larger than the block",
       [&](TBytes& b, auto&) { putHeader32(b, 4, 0x7FFFFFFFu); }, 10088, 0},
      {"uncompressed size smaller than the block",
       [&](TBytes& b, auto&) { putHeader32(b, second + 4, BlockSize - 1); }, 10088, 0},
      {"last block's compressed size smaller, block length along",
       [&](TBytes& b, auto&) {
         putHeader32(b, third, 10);
         // 20 + 10 = 30 keeps the header consistent, so opening finds nothing wrong and the cut
         // data is noticed on decoding, after two good blocks have been delivered.
         EncodeFixed64(b.data() + third + 12, 30);
       },
       0, 10087, 2 * BlockSize},
      {"block size zero", [](TBytes&, auto& p) { p.BlockSize = 0; }, 10084, 0},
      {"negative block size", [](TBytes&, auto& p) { p.BlockSize = -4; }, 10084, 0},
      {"block count beyond the size", [](TBytes&, auto& p) { p.BlockCount = 1000000000000; }, 10084,
       0},
      {"huge size and block count",
       [](TBytes&, auto& p) {
         p.Size = int64_t{1} << 60;
         // 2^60 / 2048 is 2^49 blocks, which fits the size exactly. The parameters agree with each
         // other, so the failure must come from finding too few stored bytes.
         p.BlockCount = p.Size / p.BlockSize;
       },
       10082, 0},
      {"negative size", [](TBytes&, auto& p) { p.Size = -1; }, 10084, 0},
      {"start beyond the stream", [](TBytes&, auto& p) { p.StartPosition = 1 << 30; }, 10082, 0},
      {"negative start", [](TBytes&, auto& p) { p.StartPosition = -1; }, 10103, 0},
      {"unknown algorithm",
       [](TBytes&, auto& p) { p.Algorithm = static_cast<TNimbraCompressionAlgorithm>(200); }, 0,
       10087},
      {"stored with another algorithm", [](TBytes&, auto& p) { p.Algorithm = caBZip2; }, 0, 10087},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TBytes bytes = stored;
    TNimbraCompressedStreamParams params = good;
    c.Damage(bytes, params);
    // Declared before the compressed stream so that it is destroyed after it.
    TNimbraMemoryStream underlying;
    if (!bytes.empty()) underlying.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
    std::unique_ptr<TNimbraCompressedBLOBStream> s;
    const int32_t openCode = NativeErrorOf([&] {
      s = std::make_unique<TNimbraCompressedBLOBStream>(underlying, false, false, params);
    });
    EXPECT_EQ(openCode, c.OpenCode);
    // The constructor raised, so there is no stream to read. Cases that open go on to the read
    // below.
    if (!s) continue;
    // The marker distinguishes bytes the read left alone from decoded ones. After a failure the
    // rest of the buffer may hold it or zeros, but no content from the damaged block.
    TBytes out(data.size(), 0xCC);
    const int32_t readCode = NativeErrorOf([&] { s->Read(out.data(), s->Size()); });
    if (c.ReadCode == -1)
      EXPECT_TRUE(readCode == 10087 || readCode == 10088 || readCode == 10089) << readCode;
    else
      EXPECT_EQ(readCode, c.ReadCode);
    // The blocks read before the damaged one arrived; nothing of the damaged one did.
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + c.IntactBytes, data.begin()));
    EXPECT_TRUE(std::all_of(out.begin() + c.IntactBytes, out.end(),
                            [](uint8_t b) { return b == 0 || b == 0xCC; }));
  }
}

TEST_F(CompressedStreamTest, AToleranteStreamKeepsTheWholeBlocksItFinds) {
  constexpr int32_t BlockSize = 1024;
  const TBytes data = Sample(3 * BlockSize + 10);
  const auto params = Store(NewParams(caBZip2, 9, BlockSize), data);
  auto& full = Open(params);
  const int64_t third = full.BlockOffset(2);
  // The 20-byte header of the third block stays whole and five of its compressed bytes remain, so
  // the block is recognisable but incomplete.
  Underlying().SetSize(third + 25);  // the third block's header, part of its data

  EXPECT_EQ(NativeErrorOf([&] { Open(params); }), 10082);
  auto& tolerant = Open(params, false, true);
  // Of four blocks two are whole. Size and parameters are lowered to match, so the stream
  // describes just what it can deliver: 2048 bytes.
  EXPECT_EQ(tolerant.BlockCount(), 2);
  EXPECT_EQ(tolerant.Size(), 2 * BlockSize);
  EXPECT_EQ(tolerant.Params().Size, 2 * BlockSize);
  EXPECT_EQ(ReadAll(tolerant), TBytes(data.begin(), data.begin() + 2 * BlockSize));
  // It grows again from the whole blocks.
  tolerant.Seek(0, rtl::TSeekOrigin::soEnd);
  // The new blocks take the place of the broken third one, so its 25 leftover bytes must not
  // survive between the second block and the data that follows.
  EXPECT_EQ(tolerant.Write(data.data() + 2 * BlockSize, BlockSize + 10), BlockSize + 10);
  EXPECT_EQ(ReadAll(Open(tolerant.Params())), data);
}

TEST_F(CompressedStreamTest, ARawStreamShorterThanItsSizeNeedsTolerance) {
  Underlying().Write(Sample(100).data(), 100);
  TNimbraCompressedStreamParams params = NewParams(caNone, 0, 0);
  // Set by hand to claim 50 bytes more than are stored, as if the end of the stream had been lost.
  params.Size = 150;
  std::string message;
  EXPECT_EQ(NativeErrorOf([&] { Open(params); }, &message), 10081);
  EXPECT_EQ(message, "Stream size = 100 too small. Should be at least = 150 - Native error: 10081");
  auto& tolerant = Open(params, false, true);
  // Without blocks the claimed size is kept even though bytes are missing, unlike the compressed
  // case above. The shortfall appears in the count Read returns, 100 of 150.
  EXPECT_EQ(tolerant.Size(), 150);
  TBytes out(150);
  EXPECT_EQ(tolerant.Read(out.data(), 150), 100);
}

}  // namespace nimbra
