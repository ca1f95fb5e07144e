// The engine's byte streams.
//
// `TNimbraStream` is the base of every engine stream: it adds a lock that callers take around
// multi-step operations (`Lock`/`Unlock`), block-wise copying between streams with progress
// reporting, and the chunk size of those copies. `TNimbraMemoryStream` keeps its bytes in one
// block of the engine memory manager; `TNimbraFileStream` is a file; `TNimbraTemporaryStream`
// starts in memory and moves itself to a temporary file once it would grow past its memory limit.
//
// The exact-transfer operations that every stored format uses on any stream are in
// engine/foundation/NimbraStreamIO.h.
//
// Thread-safety: a stream is not safe for concurrent use by itself; callers that share one take
// its `Lock` around each sequence of calls.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "engine/foundation/NimbraMemory.h"
#include "platform/rtl/Classes.h"

namespace nimbra {

// The chunk size of block-wise copies that every kind of engine stream starts out with.
inline constexpr int32_t NimbraDefaultStreamBlockSize = 102400;

// Engine-wide defaults, one per kind of stream, read when a stream of that kind is created.
inline int32_t NimbraStreamBlockSize = NimbraDefaultStreamBlockSize;
inline int32_t NimbraMemoryStreamBlockSize = NimbraDefaultStreamBlockSize;
inline int32_t NimbraFileStreamBlockSize = NimbraDefaultStreamBlockSize;
inline int32_t NimbraTemporaryStreamBlockSize = NimbraDefaultStreamBlockSize;
inline int64_t NimbraTemporaryStreamMemoryLimit = 1048576;

class TNimbraStream;
// Progress of a copy, in percent of the bytes to move.
using TNimbraProgressEvent = std::function<void(TNimbraStream* sender, double percent)>;

// Every engine stream implements the platform stream's operations alike: `Read` and `Write` move
// as many bytes as they can and return that count (a call that fails counts as 0 bytes), and a
// write at a position beyond the end fills the gap with zeros; `Seek` takes any position from 0
// up, also beyond the end, and raises `EStreamError` for one it cannot take; `SetSize` lowers a
// position that lay beyond the new end to it and keeps any other. Each kind of stream below says
// only what is its own.
class TNimbraStream : public rtl::TStream {
 public:
  // `blockSize` is the chunk size of the stream's block-wise copies: the default of its kind.
  explicit TNimbraStream(int32_t blockSize = NimbraStreamBlockSize) : FBlockSize(blockSize) {}
  TNimbraStream(const TNimbraStream&) = delete;
  TNimbraStream& operator=(const TNimbraStream&) = delete;

  int32_t BlockSize() const { return FBlockSize; }
  void SetBlockSize(int32_t value) { FBlockSize = value; }
  const TNimbraProgressEvent& OnProgress() const { return FOnProgress; }
  void SetOnProgress(TNimbraProgressEvent handler) { FOnProgress = std::move(handler); }

  virtual void Lock() { FStreamLock.lock(); }
  virtual void Unlock() { FStreamLock.unlock(); }

  // The `count` bytes from `offset` where they lie in memory, when the stream holds them in one
  // piece there; null otherwise (the base: always). Readers that can decode in place use it to
  // skip a copy. Valid until the stream is next changed; the position does not move.
  virtual const uint8_t* ContiguousBytes(int64_t offset, int64_t count);

  // Copies the whole stream, from its start, to `destination`'s current position in chunks of
  // `BlockSize`; reports progress 0, after each chunk, and 100. Both positions are restored
  // afterwards. Raises 10418 for a block size below 1, 10146 on a short read, 10147 on a short
  // write; after a failure the destination keeps what was written and no position is restored.
  void SaveToStream(rtl::TStream& destination);
  // Empties this stream and copies `count` bytes of `source` from `start`, in chunks of
  // `BlockSize`, reporting progress as the source position in percent of its size. Both
  // positions are restored afterwards. Raises 10419, 10148, 10149 as `SaveToStream` does.
  void CopyFrom(rtl::TStream& source, int64_t count, int64_t start);
  using rtl::TStream::CopyFrom;
  // `CopyFrom(source, source size, 0)`.
  void LoadFromStream(rtl::TStream& source);

 protected:
  void DoProgress(double percent) {
    if (FOnProgress) FOnProgress(this, percent);
  }

 private:
  int32_t FBlockSize;
  std::recursive_mutex FStreamLock;
  TNimbraProgressEvent FOnProgress;
};

// A stream over one block of the engine memory manager. The block may be larger than `Size`:
// writes grow it geometrically so that a stream built by many small writes costs linear time.
// Owns the block and releases it when destroyed.
class TNimbraMemoryStream : public TNimbraStream {
 public:
  // Adopts `memory` (a block of the engine memory manager, or none) with its allocated size as
  // `Size`; the position starts at 0.
  explicit TNimbraMemoryStream(TNimbraBlockPtr<uint8_t> memory = nullptr);

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  // A resulting position below 0 raises and leaves the position alone.
  int64_t Seek(int64_t offset, rtl::TSeekOrigin origin) override;
  // 0 releases the block; otherwise the block is resized to exactly `size` bytes (new bytes
  // undefined).
  void SetSize(int64_t size) override;
  int64_t Size() override { return FSize; }
  const uint8_t* ContiguousBytes(int64_t offset, int64_t count) override;

  uint8_t* Memory() const { return FMemory.get(); }

 private:
  void Reserve(int64_t capacity);

  TNimbraBlockPtr<uint8_t> FMemory;
  int64_t FCapacity = 0;
  int64_t FSize = 0;
  int64_t FPosition = 0;
};

// A stream over an operating-system file. Owns the descriptor and closes it when destroyed.
class TNimbraFileStream : public TNimbraStream {
 public:
  // Mode values: `fmCreate` creates (or truncates) the file for reading and writing; otherwise
  // the low two bits choose read, write or read-write access. The sharing bits are accepted for
  // compatibility and not enforced, since POSIX files have no sharing modes.
  static constexpr uint32_t fmCreate = 65535;
  static constexpr uint32_t fmOpenRead = 0;
  static constexpr uint32_t fmOpenWrite = 1;
  static constexpr uint32_t fmOpenReadWrite = 2;
  static constexpr uint32_t fmShareExclusive = 0x10;
  static constexpr uint32_t fmShareDenyWrite = 0x20;
  static constexpr uint32_t fmShareDenyNone = 0x40;

  // Raises 10104 "Cannot create file. ..." or 10105 "Cannot open file. ..." when it cannot.
  TNimbraFileStream(const std::string& fileName, uint32_t mode);
  // Takes over `handle`, an open read-write descriptor of `fileName`.
  TNimbraFileStream(int handle, const std::string& fileName, uint32_t mode);
  ~TNimbraFileStream() override;

  // The system's calls; what they refuse counts as 0 bytes (`Read`, `Write`) or raises
  // `EStreamError` (`Seek`, `SetSize`, `Size`). `SetSize` truncates the file or extends it with
  // zeros.
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, rtl::TSeekOrigin origin) override;
  void SetSize(int64_t size) override;
  int64_t Size() override;

  int Handle() const { return FHandle; }
  const std::string& FileName() const { return FFileName; }
  uint32_t Mode() const { return FMode; }

 private:
  int FHandle = -1;
  std::string FFileName;
  uint32_t FMode = 0;
};

// A stream that holds its bytes in memory until a write would take it past `MemoryLimit`, then
// moves them to a new temporary file (prefix "Nimbra", in the system's temporary directory) and
// continues there. Contents and position are unchanged by the move. Owns its current stream and
// deletes the temporary file when destroyed.
class TNimbraTemporaryStream : public TNimbraStream {
 public:
  TNimbraTemporaryStream();
  ~TNimbraTemporaryStream() override;

  // Each goes to the current stream, the memory stream or the file. While in memory, a write that
  // would make the size exceed `MemoryLimit` first moves the stream to its file; a move that fails
  // (no temporary file, full disk) raises and leaves the stream in memory, unchanged.
  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, rtl::TSeekOrigin origin) override;
  void SetSize(int64_t size) override;
  int64_t Size() override;
  // The memory stream's bytes while in memory; null once in the file.
  const uint8_t* ContiguousBytes(int64_t offset, int64_t count) override;

  bool InMemory() const { return FInMemory; }
  int64_t MemoryLimit() const { return FMemoryLimit; }
  void SetMemoryLimit(int64_t value) { FMemoryLimit = value; }
  // Empty while the stream is in memory.
  const std::string& TempFileName() const { return FTempFileName; }

 private:
  void MoveToFile();
  TNimbraStream& Current();

  bool FInMemory = true;
  std::unique_ptr<TNimbraMemoryStream> FMemoryStream;
  std::unique_ptr<TNimbraFileStream> FFileStream;
  int64_t FMemoryLimit = NimbraTemporaryStreamMemoryLimit;
  std::string FTempFileName;
};

}  // namespace nimbra
