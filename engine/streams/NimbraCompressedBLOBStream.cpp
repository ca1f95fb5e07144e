#include "engine/streams/NimbraCompressedBLOBStream.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/NimbraCodes.h"
#include "engine/foundation/NimbraExcept.h"
#include "engine/foundation/NimbraStreamIO.h"
#include "engine/streams/NimbraCrc32.h"
#include "platform/rtl/Checked.h"

namespace nimbra {

namespace {

// Where the stored parameters' fields lie (layout in the header file).
constexpr int BlockSizeOffset = 0;
constexpr int BlockCountOffset = 4;
constexpr int SizeOffset = 12;
constexpr int StartPositionOffset = 20;
constexpr int AlgorithmOffset = 28;
constexpr int ModeOffset = 29;
constexpr int ReservedOffset = 30;
static_assert(ReservedOffset + 2 == TNimbraCompressedStreamParams::EncodedLength);

constexpr int64_t HeaderLength = TNimbraCompressedBlockHeader::EncodedLength;

// `a + b` and `a * b`, or the largest int64 when they overflow: positions computed from lengths
// read from outside, which may be any value, to be compared and quoted in messages.
int64_t QuotedSum(int64_t a, int64_t b) {
  int64_t sum;
  return __builtin_add_overflow(a, b, &sum) ? INT64_MAX : sum;
}

int64_t QuotedProduct(int64_t a, int64_t b) {
  int64_t product;
  return __builtin_mul_overflow(a, b, &product) ? INT64_MAX : product;
}

// Blocks needed for `size` bytes.
int64_t BlocksFor(int64_t size, int64_t blockSize) {
  return size / blockSize + (size % blockSize != 0 ? 1 : 0);
}

}  // namespace

int32_t DefaultCompressedBlockSize(uint8_t mode) {
  if (mode == 0) return 102400;
  if (mode <= 3) return 524288;
  if (mode <= 6) return 1048576;
  return 1572864;
}

void TNimbraCompressedStreamParams::EncodeTo(uint8_t* dst) const {
  EncodeFixed(dst + BlockSizeOffset, BlockSize);
  EncodeFixed(dst + BlockCountOffset, BlockCount);
  EncodeFixed(dst + SizeOffset, Size);
  EncodeFixed(dst + StartPositionOffset, StartPosition);
  EncodeFixed(dst + AlgorithmOffset, Algorithm);
  EncodeFixed(dst + ModeOffset, Mode);
  EncodeFixed(dst + ReservedOffset, uint16_t{0});
}

TNimbraCompressedStreamParams TNimbraCompressedStreamParams::DecodeFrom(const uint8_t* src) {
  TNimbraCompressedStreamParams params;
  params.BlockSize = DecodeFixed<int32_t>(src + BlockSizeOffset);
  params.BlockCount = DecodeFixed<int64_t>(src + BlockCountOffset);
  params.Size = DecodeFixed<int64_t>(src + SizeOffset);
  params.StartPosition = DecodeFixed<int64_t>(src + StartPositionOffset);
  params.Algorithm = DecodeFixed<TNimbraCompressionAlgorithm>(src + AlgorithmOffset);
  params.Mode = DecodeFixed<uint8_t>(src + ModeOffset);
  return params;
}

// ---- Opening ----------------------------------------------------------------------------------

TNimbraCompressedBLOBStream::TNimbraCompressedBLOBStream(
    rtl::TStream& underlying, bool tolerant, bool isNew,
    const TNimbraCompressedStreamParams& params)
    : FUnderlying(underlying),
      FEngineUnderlying(dynamic_cast<TNimbraStream*>(&underlying)),
      FTolerant(tolerant),
      FParams(params) {
  SetStreamPosition(FUnderlying, 10103, FParams.StartPosition);
  if (Compressed())
    OpenCompressed(isNew);
  else
    OpenRaw(isNew);
  // The block size is also the chunk size of copies; a raw stream may have none.
  if (FParams.BlockSize > 0) SetBlockSize(FParams.BlockSize);
}

TNimbraCompressedBLOBStream::~TNimbraCompressedBLOBStream() = default;

void TNimbraCompressedBLOBStream::OpenRaw(bool isNew) {
  const int64_t at = FUnderlying.Position();
  if (at != FParams.StartPosition)
    throw ENimbraException::CreateFmt(10079, SCannotSetStreamPosition, FParams.StartPosition, at,
                                      FUnderlying.Size());
  if (isNew) {
    FParams.Size = 0;
  } else {
    if (FParams.Size < 0)
      throw ENimbraException::CreateFmt(10084, SInvalidCompressedStreamParams, FParams.BlockSize,
                                        FParams.BlockCount, FParams.Size);
    const int64_t needed = QuotedSum(FParams.StartPosition, FParams.Size);
    if (!FTolerant && FUnderlying.Size() < needed)
      throw ENimbraException::CreateFmt(10081, SStreamTooSmall, FUnderlying.Size(), needed);
  }
  FSize = FParams.Size;
  FCompressedSize = FSize;
}

void TNimbraCompressedBLOBStream::OpenCompressed(bool isNew) {
  if (isNew) {
    if (FParams.BlockSize == 0) FParams.BlockSize = DefaultCompressedBlockSize(FParams.Mode);
    FParams.BlockCount = 0;
    FParams.Size = 0;
  }
  // Every later computation divides by the block size and indexes blocks by the size.
  if (FParams.BlockSize < 1 || FParams.BlockCount < 0 || FParams.Size < 0 ||
      FParams.BlockCount != BlocksFor(FParams.Size, FParams.BlockSize))
    throw ENimbraException::CreateFmt(10084, SInvalidCompressedStreamParams, FParams.BlockSize,
                                      FParams.BlockCount, FParams.Size);
  ReadHeaders();
  FPosition = 0;
}

// Stored form: `BlockCount` blocks, one after another from `StartPosition`, each a block header
// (layout at `TNimbraCompressedBlockHeader`: CompressedSize at 0, UncompressedSize at 4, Crc32 at
// 8, BlockLength at 12, 20 bytes) directly followed by `CompressedSize` bytes of the algorithm's
// output. Every header is checked against the parameters and the underlying stream's size here,
// so that reading a block later allocates nothing that the stream does not hold.
void TNimbraCompressedBLOBStream::ReadHeaders() {
  int64_t position = FUnderlying.Position();
  if (position != FParams.StartPosition)
    throw ENimbraException::CreateFmt(10080, SCannotSetStreamPosition, FParams.StartPosition,
                                      position, FUnderlying.Size());
  const int64_t end = FUnderlying.Size();
  // Each block takes at least a header: a count the stream cannot hold is refused at once.
  const int64_t least = QuotedSum(position, QuotedProduct(FParams.BlockCount, HeaderLength));
  if (!FTolerant && least > end)
    throw ENimbraException::CreateFmt(10082, SStreamTooSmall, end, least);
  int64_t kept = 0;
  for (; kept < FParams.BlockCount; ++kept) {
    if (end - position < HeaderLength) {
      if (FTolerant) break;
      throw ENimbraException::CreateFmt(10082, SStreamTooSmall, end, position + HeaderLength);
    }
    uint8_t stored[HeaderLength];
    ReadStreamBuffer(stored, HeaderLength, FUnderlying, 10082);
    const TNimbraCompressedBlockHeader header = TNimbraCompressedBlockHeader::DecodeFrom(stored);
    const int64_t next = QuotedSum(position, header.BlockLength);
    if (header.BlockLength != HeaderLength + header.CompressedSize)
      throw ENimbraException::CreateFmt(10083, SCannotSetStreamPosition, next, position, end);
    if (next > end) {
      if (FTolerant) break;
      throw ENimbraException::CreateFmt(10082, SStreamTooSmall, end, next);
    }
    const int64_t expected = BlockBytes(kept, FParams.Size);
    if (header.UncompressedSize != expected)
      throw ENimbraException::CreateFmt(10088, SDecompressSizeMismatch, expected,
                                        header.UncompressedSize);
    FHeaders.Add(header, position);
    position = next;
    SetStreamPosition(FUnderlying, 10083, position);
  }
  // A tolerant stream keeps the whole blocks found; each of them was full.
  if (kept < FParams.BlockCount) {
    FParams.BlockCount = kept;
    FParams.Size = kept * static_cast<int64_t>(FParams.BlockSize);
  }
  FSize = FParams.Size;
  RecomputeTotals();
}

// ---- Blocks -----------------------------------------------------------------------------------

int64_t TNimbraCompressedBLOBStream::BlockBytes(int64_t index, int64_t size) const {
  const int64_t before = index * FParams.BlockSize;
  return std::clamp<int64_t>(size - before, 0, FParams.BlockSize);
}

int64_t TNimbraCompressedBLOBStream::EndOfBlocks() {
  const int64_t count = FHeaders.Count();
  if (count == 0) return FParams.StartPosition;
  return FHeaders.Offsets(count - 1) + FHeaders.Headers(count - 1).BlockLength;
}

uint8_t* TNimbraCompressedBLOBStream::Reserve(TNimbraBlockPtr<uint8_t>& block, int64_t& capacity,
                                              int64_t size, bool keep) {
  if (size <= capacity) return block.get();
  // Doubling keeps many small appends to one block linear; a block never needs more than the
  // block size (or its coded bound), so growth stops there.
  const int64_t limit =
      std::max<int64_t>(size, CompressBound(FParams.Algorithm, FParams.BlockSize));
  const int64_t grown = std::max(size, std::min(capacity * 2, limit));
  if (keep && block) {
    ReallocBlock(block, grown);
  } else {
    block.reset();
    capacity = 0;
    block = NewBlock(grown);
  }
  capacity = grown;
  return block.get();
}

void TNimbraCompressedBLOBStream::DecodeBlock(int64_t index, std::span<uint8_t> output) {
  const TNimbraCompressedBlockHeader header = FHeaders.Headers(index);
  const int64_t dataAt = FHeaders.Offsets(index) + HeaderLength;
  try {
    const int64_t available = std::max<int64_t>(FUnderlying.Size() - dataAt, 0);
    if (available < header.CompressedSize)
      throw ENimbraException::CreateFmt(10086, SCannotReadFromStream, dataAt, FUnderlying.Size(),
                                        header.CompressedSize, available);
    // Bytes an engine stream holds in memory are decoded where they lie; others are read into a
    // buffer first. Either way the underlying stream is left behind the block.
    const uint8_t* coded = FEngineUnderlying
                               ? FEngineUnderlying->ContiguousBytes(dataAt, header.CompressedSize)
                               : nullptr;
    if (coded != nullptr) {
      SetStreamPosition(FUnderlying, 10086, dataAt + header.CompressedSize);
    } else {
      SetStreamPosition(FUnderlying, 10086, dataAt);
      uint8_t* buffer = Reserve(FCoded, FCodedCapacity, header.CompressedSize, false);
      ReadStreamBuffer(buffer, header.CompressedSize, FUnderlying, 10086);
      coded = buffer;
    }
    const std::optional<size_t> decoded =
        DecompressBlock(FParams.Algorithm, {coded, header.CompressedSize}, output);
    if (!decoded)
      throw ENimbraException::CreateFmt(10087, SDecompressBufferFailed,
                                        CodeValue(FParams.Algorithm), header.CompressedSize,
                                        output.size());
    if (*decoded != header.UncompressedSize)
      throw ENimbraException::CreateFmt(10088, SDecompressSizeMismatch, *decoded,
                                        header.UncompressedSize);
    const uint32_t checksum = NimbraCrc32(output);
    if (checksum != header.Crc32)
      throw ENimbraException::CreateFmt(10089, SDecompressChecksumMismatch, checksum, header.Crc32);
  } catch (...) {
    // Nothing of a refused block may be taken for data.
    if (!output.empty()) std::memset(output.data(), 0, output.size());
    throw;
  }
}

void TNimbraCompressedBLOBStream::LoadCachedBlock(int64_t index) {
  if (FCachedBlock == index) return;
  FCachedBlock = -1;
  const int64_t length = FHeaders.Headers(index).UncompressedSize;
  uint8_t* cache = Reserve(FCache, FCacheCapacity, length, false);
  DecodeBlock(index, {cache, static_cast<size_t>(length)});
  FCachedBlock = index;
  FCachedLength = length;
}

void TNimbraCompressedBLOBStream::WriteBlock(int64_t index, int64_t offset,
                                             std::span<const uint8_t> data, bool seek,
                                             const TWriteCodes& codes) {
  TNimbraCompressedBlockHeader header;
  header.UncompressedSize = static_cast<uint32_t>(data.size());
  header.Crc32 = NimbraCrc32(data);
  const int64_t bound = CompressBound(FParams.Algorithm, static_cast<int64_t>(data.size()));
  uint8_t* coded = Reserve(FCoded, FCodedCapacity, bound, false);
  const std::optional<size_t> length =
      CompressBlock(FParams.Algorithm, FParams.Mode, data, {coded, static_cast<size_t>(bound)});
  if (!length)
    throw ENimbraException::CreateFmt(10085, SCompressBufferFailed, CodeValue(FParams.Algorithm),
                                      FParams.Mode, data.size(), bound);
  header.CompressedSize = static_cast<uint32_t>(*length);
  header.BlockLength = HeaderLength + header.CompressedSize;

  if (seek) SetStreamPosition(FUnderlying, codes.Seek, offset);
  uint8_t stored[HeaderLength];
  header.EncodeTo(stored);
  auto put = [&](const uint8_t* bytes, int64_t count, int32_t code) {
    if (!codes.PlainMessage) return WriteStreamBuffer(bytes, count, FUnderlying, code);
    if (FUnderlying.Write(bytes, count) != count)
      throw ENimbraException(code, SErrorWritingToStream);
  };
  put(stored, HeaderLength, codes.Header);
  put(coded, header.CompressedSize, codes.Data);

  if (index == FHeaders.Count()) {
    FHeaders.Add(header, offset);
  } else {
    FCompressedSize -= FHeaders.Headers(index).CompressedSize;
    FHeaders.Headers(index) = header;
  }
  FCompressedSize += header.CompressedSize;
}

void TNimbraCompressedBLOBStream::RecomputeTotals() {
  if (!Compressed()) {
    FCompressedSize = FSize;
    return;
  }
  FCompressedSize = 0;
  for (int64_t i = 0; i < FHeaders.Count(); ++i)
    FCompressedSize += FHeaders.Headers(i).CompressedSize;
}

double TNimbraCompressedBLOBStream::CompressionRate() const {
  if (!Compressed() || FSize == 0) return 0;
  return (1.0 - static_cast<double>(FCompressedSize) / static_cast<double>(FSize)) * 100.0;
}

// ---- Reading ----------------------------------------------------------------------------------

int64_t TNimbraCompressedBLOBStream::Read(void* buffer, int64_t count) {
  if (count < 1) return 0;
  if (!Compressed()) {
    // The raw bytes end at `Size`, whatever follows them in the underlying stream.
    const int64_t wanted = std::min(count, FSize - FPosition);
    if (wanted < 1) return 0;
    const int64_t got = FUnderlying.Read(buffer, wanted);
    FPosition = FUnderlying.Position() - FParams.StartPosition;
    return got;
  }
  uint8_t* out = static_cast<uint8_t*>(buffer);
  int64_t copied = 0;
  while (copied < count && FPosition < FSize) {
    const int64_t index = FPosition / FParams.BlockSize;
    const int64_t offset = FPosition % FParams.BlockSize;
    const int64_t blockBytes =
        index < FHeaders.Count() ? FHeaders.Headers(index).UncompressedSize : 0;
    const int64_t step = std::min({blockBytes - offset, count - copied, FSize - FPosition});
    if (step < 1) throw ENimbraException::CreateFmt(10090, SCannotReadSize, count);
    if (offset == 0 && step == blockBytes && index != FCachedBlock) {
      // A whole block wanted: decode it straight into the caller's buffer.
      DecodeBlock(index, {out + copied, static_cast<size_t>(step)});
    } else {
      LoadCachedBlock(index);
      std::memcpy(out + copied, FCache.get() + offset, static_cast<size_t>(step));
    }
    FPosition += step;
    copied += step;
  }
  return copied;
}

// ---- Writing ----------------------------------------------------------------------------------

namespace {

// The write codes of appending and of truncating.
constexpr int32_t AppendSeekCode = 10099;
constexpr int32_t AppendHeaderCode = 10100;
constexpr int32_t AppendDataCode = 10101;

}  // namespace

int64_t TNimbraCompressedBLOBStream::Write(const void* buffer, int64_t count) {
  if (count < 1) return 0;
  if (!Compressed()) {
    const int64_t written = FUnderlying.Write(buffer, count);
    FSize = FUnderlying.Size() - FParams.StartPosition;
    FPosition = FUnderlying.Position() - FParams.StartPosition;
    FParams.Size = FSize;
    FCompressedSize = FSize;
    return written;
  }
  // The stored form only grows at its end.
  if (FPosition < FSize) return 0;
  if (FPosition > FSize) {
    const int64_t target = FPosition;
    SetSize(target);
    if (FSize != target)
      throw ENimbraException::CreateFmt(10092, SInvalidStreamSize, FSize, target);
    if (FPosition != target)
      throw ENimbraException::CreateFmt(10091, SCannotSetStreamPosition, target, FPosition, FSize);
  }
  Append(static_cast<const uint8_t*>(buffer), count);
  return count;
}

void TNimbraCompressedBLOBStream::Append(const uint8_t* data, int64_t count) {
  const TWriteCodes codes{AppendSeekCode, AppendHeaderCode, AppendDataCode, false};
  const int64_t blockSize = FParams.BlockSize;
  // Each block is accounted for as soon as it is stored, so that a failure part-way leaves the
  // stream describing what was stored.
  auto stored = [&](int64_t n) {
    FSize += n;
    FPosition += n;
    data += n;
    count -= n;
    FParams.Size = FSize;
    FParams.BlockCount = FHeaders.Count();
  };

  if (FSize % blockSize != 0) {
    // Fill the last block up and store it again where it was.
    const int64_t last = FHeaders.Count() - 1;
    LoadCachedBlock(last);
    const int64_t used = FCachedLength;
    const int64_t n = std::min(blockSize - used, count);
    FCachedBlock = -1;
    uint8_t* block = Reserve(FCache, FCacheCapacity, used + n, true);
    std::memcpy(block + used, data, static_cast<size_t>(n));
    WriteBlock(last, FHeaders.Offsets(last), {block, static_cast<size_t>(used + n)}, true, codes);
    FCachedBlock = last;
    FCachedLength = used + n;
    stored(n);
  }
  if (count < 1) return;

  int64_t offset = EndOfBlocks();
  SetStreamPosition(FUnderlying, 10102, offset);
  while (count > 0) {
    const int64_t n = std::min(blockSize, count);
    const int64_t index = FHeaders.Count();
    WriteBlock(index, offset, {data, static_cast<size_t>(n)}, false, codes);
    offset += FHeaders.Headers(index).BlockLength;
    if (n < blockSize) {
      // The next append continues this block; keep its bytes at hand.
      FCachedBlock = -1;
      std::memcpy(Reserve(FCache, FCacheCapacity, n, false), data, static_cast<size_t>(n));
      FCachedBlock = index;
      FCachedLength = n;
    }
    stored(n);
  }
}

// ---- Positioning and sizing -------------------------------------------------------------------

int64_t TNimbraCompressedBLOBStream::Seek(int64_t offset, rtl::TSeekOrigin origin) {
  int64_t base = 0;
  switch (origin) {
    case rtl::TSeekOrigin::soBeginning:
      base = 0;
      break;
    case rtl::TSeekOrigin::soCurrent:
      base = FPosition;
      break;
    case rtl::TSeekOrigin::soEnd:
      base = FSize;
      break;
  }
  const int64_t target = std::max<int64_t>(rtl::CheckedAdd(base, offset), 0);
  if (!Compressed()) {
    FPosition = FUnderlying.Seek(rtl::CheckedAdd(FParams.StartPosition, target),
                                 rtl::TSeekOrigin::soBeginning) -
                FParams.StartPosition;
    return FPosition;
  }
  FPosition = target;
  return FPosition;
}

void TNimbraCompressedBLOBStream::SetSize(int64_t size) {
  if (size < 0) rtl::RaiseRangeError("Negative stream size");
  if (!Compressed()) {
    FUnderlying.SetSize(rtl::CheckedAdd(FParams.StartPosition, size));
    FSize = size;
    FParams.Size = size;
    FCompressedSize = size;
    FPosition = FUnderlying.Position() - FParams.StartPosition;
    return;
  }
  if (size > FSize)
    Extend(size);
  else if (size < FSize)
    Truncate(size);
  FParams.Size = FSize;
  FParams.BlockCount = FHeaders.Count();
  if (FPosition > FSize) FPosition = FSize;
}

void TNimbraCompressedBLOBStream::Extend(int64_t size) {
  if (size <= FSize)
    throw ENimbraException::CreateFmt(10098, SInvalidExtensionSize, size, FSize, size - FSize);
  const int64_t blockSize = FParams.BlockSize;
  struct TRestorePosition {
    int64_t& position;
    int64_t saved;
    ~TRestorePosition() { position = saved; }
  } restore{FPosition, FPosition};
  TNimbraBlockPtr<uint8_t> zeros = NewZeroedBlock(std::min(size - FSize, blockSize));
  while (FSize < size) {
    // Chunks end on block boundaries, so that each block is coded once.
    const int64_t chunk = std::min(size - FSize, blockSize - FSize % blockSize);
    FPosition = FSize;
    const int64_t written = Write(zeros.get(), chunk);
    if (written != chunk)
      throw ENimbraException::CreateFmt(10097, SCannotWriteToStream, FPosition, FSize, chunk,
                                        written);
  }
}

void TNimbraCompressedBLOBStream::Truncate(int64_t size) {
  const int64_t blockSize = FParams.BlockSize;
  const int64_t keep = BlocksFor(size, blockSize);
  const int64_t cut = size % blockSize;
  if (cut != 0) {
    // The block holding bytes on both sides of the new end is stored again, shortened.
    const int64_t index = keep - 1;
    LoadCachedBlock(index);
    FCachedBlock = -1;
    WriteBlock(index, FHeaders.Offsets(index), {FCache.get(), static_cast<size_t>(cut)}, true,
               TWriteCodes{10094, 10095, 10096, true});
    FCachedBlock = index;
    FCachedLength = cut;
  }
  FHeaders.SetCount(keep);
  if (FCachedBlock >= keep) FCachedBlock = -1;
  FSize = size;
  FParams.Size = size;
  FParams.BlockCount = keep;
  RecomputeTotals();

  const int64_t end = EndOfBlocks();
  FUnderlying.SetSize(end);
  if (FUnderlying.Size() != end)
    throw ENimbraException::CreateFmt(10093, SInvalidStreamSize, FUnderlying.Size(), end);
}

}  // namespace nimbra
