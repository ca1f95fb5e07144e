// A byte stream over the block-structured, optionally compressed form of a BLOB.
//
// `TNimbraCompressedBLOBStream` presents BLOB contents stored inside another stream (the
// underlying stream, not owned) as an ordinary uncompressed byte stream. With algorithm none the
// stored bytes are the BLOB itself, from `StartPosition` on. Otherwise the BLOB is cut into
// blocks of `BlockSize` uncompressed bytes, each stored as a block header
// (`TNimbraCompressedBlockHeader`, with the checksum of the block's uncompressed bytes) directly
// followed by its compressed bytes, the blocks one after another from `StartPosition`. Reading
// decodes only the blocks it touches; the stream grows only at its end, where appending rewrites
// at most the last block; truncating rewrites at most the block it cuts.
//
// The stream parameters (`TNimbraCompressedStreamParams`) describe the stored form to whoever
// owns it; the stream keeps them up to date, and the owner stores them next to the blocks.
//
// Invariants, checked when an existing stream is opened and kept by every operation:
//   1. BlockCount = ceil(Size / BlockSize); block i holds min(BlockSize, Size - i × BlockSize)
//      uncompressed bytes.
//   2. Each block's header lies where the previous block ends (`BlockLength` = header length +
//      `CompressedSize`), the first at `StartPosition`, all inside the underlying stream.
//   3. A block is returned only when it decodes to exactly its declared size with a matching
//      checksum.
//
// Failures raise `ENimbraException` with the native codes 10079 to 10103 (see each operation);
// stored sizes are checked against the parameters and against what the underlying stream holds
// before anything is allocated from them. A failed write or truncation leaves the stream
// describing what was stored up to the failure.
//
// Thread-safety: none of its own; the owner serializes the calls (its `Lock`), and nobody else
// moves or changes the underlying stream while this stream is open.
#pragma once

#include <cstdint>
#include <span>

#include "engine/foundation/NimbraMemory.h"
#include "engine/foundation/NimbraTypes.h"
#include "engine/streams/NimbraBlockCodecs.h"
#include "engine/streams/NimbraStreams.h"

namespace nimbra {

// The uncompressed bytes per block that a new stream with block size 0 takes for `mode`: more
// context for the higher levels.
int32_t DefaultCompressedBlockSize(uint8_t mode);

// What the owner of a compressed stream stores about it. Stored form, little-endian, without
// padding:
//
//   offset  size  field
//   0       4     BlockSize       uncompressed bytes per block; 0 on a new stream = the default
//   4       8     BlockCount      number of blocks stored
//   12      8     Size            uncompressed size
//   20      8     StartPosition   where the first block (or the raw bytes) lies in the stream
//   28      1     Algorithm       TNimbraCompressionAlgorithm
//   29      1     Mode            compression level 0 to 9
//   30      2     reserved, zero
struct TNimbraCompressedStreamParams {
  static constexpr int64_t EncodedLength = 32;

  int32_t BlockSize = 0;
  int64_t BlockCount = 0;
  int64_t Size = 0;
  int64_t StartPosition = 0;
  TNimbraCompressionAlgorithm Algorithm = caNone;
  uint8_t Mode = 0;

  // Requires: `dst` holds `EncodedLength` bytes.
  void EncodeTo(uint8_t* dst) const;
  // Requires: `src` holds `EncodedLength` bytes. Any bytes decode; the stream checks the values.
  static TNimbraCompressedStreamParams DecodeFrom(const uint8_t* src);

  bool operator==(const TNimbraCompressedStreamParams&) const = default;
};

class TNimbraCompressedBLOBStream : public TNimbraStream {
 public:
  // Opens the stream stored in `underlying` from `params.StartPosition`. A new stream (`isNew`)
  // starts empty, with the default block size of its mode when `params.BlockSize` is 0. An
  // existing one takes its sizes from `params` and reads the block headers; a `tolerant` one
  // accepts an underlying stream that ends early and keeps the whole blocks it holds.
  // Raises 10103 when the underlying stream cannot be positioned at `StartPosition`; 10084 for
  // parameters that contradict each other (block size below 1, negative counts, a block count
  // that does not match the size); 10081/10082 when the underlying stream is shorter than the
  // stored form; 10083 for a block length that does not match its header; 10088 for a block
  // whose uncompressed size does not match its place.
  TNimbraCompressedBLOBStream(rtl::TStream& underlying, bool tolerant, bool isNew,
                              const TNimbraCompressedStreamParams& params);
  ~TNimbraCompressedBLOBStream() override;

  // Copies up to `count` bytes from the position, decoding the blocks it touches; stops at the
  // end. Raises 10086 when a block's compressed bytes cannot be read, 10087 when they cannot be
  // decoded, 10088 when they decode to another size than declared, 10089 on a checksum
  // mismatch; nothing of a refused block reaches `buffer`.
  int64_t Read(void* buffer, int64_t count) override;
  // Appends `count` bytes at the end and returns `count`. A write that starts before the end
  // stores nothing and returns 0; one that starts beyond the end first fills the gap with zero
  // bytes. Raises 10085 when a block cannot be compressed (a mode its algorithm does not
  // accept), 10099 to 10102 when the underlying stream refuses a block.
  int64_t Write(const void* buffer, int64_t count) override;
  // Any position from 0 up is kept, also beyond the end; a negative one becomes 0. With
  // algorithm none the underlying stream moves with it.
  int64_t Seek(int64_t offset, rtl::TSeekOrigin origin) override;
  // Extends with zero bytes or truncates (rewriting the block that is cut, 10093 to 10096, and
  // cutting the underlying stream behind the last block kept); the position is lowered to the
  // new end when it lay beyond it.
  void SetSize(int64_t size) override;
  int64_t Size() override { return FSize; }

  // The parameters as they now describe the stored form: what the owner stores.
  const TNimbraCompressedStreamParams& Params() const { return FParams; }
  TNimbraCompressionAlgorithm Algorithm() const { return FParams.Algorithm; }
  uint8_t Mode() const { return FParams.Mode; }
  bool Tolerant() const { return FTolerant; }
  int64_t BlockCount() const { return FHeaders.Count(); }
  // The sum of the blocks' compressed sizes (headers not counted); `Size` with algorithm none.
  int64_t CompressedSize() const { return FCompressedSize; }
  // (1 - compressed / uncompressed) × 100; 0 when empty and with algorithm none.
  double CompressionRate() const;
  // Block `index`'s header and where it lies in the underlying stream; an index outside 0 ..
  // BlockCount-1 raises `ERangeError`.
  TNimbraCompressedBlockHeader BlockHeader(int64_t index) { return FHeaders.Headers(index); }
  int64_t BlockOffset(int64_t index) const { return FHeaders.Offsets(index); }

 private:
  bool Compressed() const { return FParams.Algorithm != caNone; }
  // The uncompressed bytes block `index` holds when the stream is `size` bytes long.
  int64_t BlockBytes(int64_t index, int64_t size) const;
  // Where the next new block goes: behind the last block, or at `StartPosition`.
  int64_t EndOfBlocks();

  void OpenRaw(bool isNew);
  void OpenCompressed(bool isNew);
  void ReadHeaders();

  // Decodes block `index` into `output` (its uncompressed size) and checks it (10086 to 10089).
  // On failure `output` is cleared and the block cache forgotten if it was the target.
  void DecodeBlock(int64_t index, std::span<uint8_t> output);
  // Makes the block cache hold block `index`.
  void LoadCachedBlock(int64_t index);
  // The codes of storing one block: positioning the underlying stream, writing the header,
  // writing the compressed bytes; `PlainMessage` reports the writes as "Error writing to
  // stream" instead of quoting their figures.
  struct TWriteCodes {
    int32_t Seek;
    int32_t Header;
    int32_t Data;
    bool PlainMessage;
  };
  // Codes `data` as block `index` at `offset` of the underlying stream (moving there first
  // unless `seek` is false: it is there already) and records its header, adding it when
  // `index` is the block count. Raises 10085 when the block cannot be compressed.
  void WriteBlock(int64_t index, int64_t offset, std::span<const uint8_t> data, bool seek,
                  const TWriteCodes& codes);
  // Appends `count` bytes at `FSize` (which is `FPosition`), block by block.
  void Append(const uint8_t* data, int64_t count);
  void Extend(int64_t size);
  void Truncate(int64_t size);
  void RecomputeTotals();
  // Makes `block` hold at least `size` bytes, keeping its contents when `keep` is set.
  uint8_t* Reserve(TNimbraBlockPtr<uint8_t>& block, int64_t& capacity, int64_t size, bool keep);

  rtl::TStream& FUnderlying;  // not owned
  // `FUnderlying` when it is an engine stream, whose bytes may be read in place; else null.
  TNimbraStream* FEngineUnderlying;
  const bool FTolerant;
  TNimbraCompressedStreamParams FParams;
  TNimbraCompressedStreamBlockHeadersArray FHeaders;
  int64_t FSize = 0;
  int64_t FPosition = 0;
  int64_t FCompressedSize = 0;

  // The last block decoded or written, kept so that small reads and appends inside one block do
  // not decode it again: block `FCachedBlock` (-1 for none) is the first `FCachedLength` bytes
  // of `FCache`.
  TNimbraBlockPtr<uint8_t> FCache;
  int64_t FCacheCapacity = 0;
  int64_t FCachedBlock = -1;
  int64_t FCachedLength = 0;
  // Compressed bytes on their way to or from the underlying stream.
  TNimbraBlockPtr<uint8_t> FCoded;
  int64_t FCodedCapacity = 0;
};

}  // namespace nimbra
