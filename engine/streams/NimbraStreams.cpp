/*
 * Moves bytes between streams in blocks, and keeps them in a memory block, in a POSIX file, or in
 * memory first and a temporary file later. Both block-wise copies, out of a stream and into one,
 * run through one chunk loop that sees its two ends as plain streams, so different kinds can be
 * paired. The temporary stream forwards each operation to its current store; when a write outgrows
 * memory, it fills a file stream with that same copy and then switches over. The loop advances
 * both positions, so the copies save them first and put them back last.
 */
#include "engine/streams/NimbraStreams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "engine/foundation/NimbraExcept.h"
#include "engine/foundation/NimbraMemory.h"
#include "platform/rtl/Checked.h"
#include "platform/rtl/SystemUtils.h"

namespace nimbra {

namespace {

// Moves `count` bytes from `source` to `destination` in chunks of `blockSize`, raising
// `readCode`/`writeCode` on a short transfer and calling `progress` after each chunk. The one
// buffer of the copy is released explicitly on success, so that a damaged block is reported, and
// quietly when the copy fails, whose own error is the one to report.
template <typename Progress>
void CopyChunks(rtl::TStream& source, rtl::TStream& destination, int64_t count, int64_t blockSize,
                int32_t readCode, int32_t writeCode, Progress progress) {
  if (count <= 0) return;
  // With 250000 bytes and blocks of 102400 the loop moves 102400, 102400 and 45200; a copy of 10
  // bytes takes a buffer of just 10.
  TNimbraBlockPtr<uint8_t> buffer = NewBlock(std::min(count, blockSize));
  int64_t copied = 0;
  while (copied < count) {
    int64_t chunk = std::min(blockSize, count - copied);
    // Taken before the read, so that the message tells where the failed chunk began.
    int64_t readAt = source.Position();
    int64_t got = source.Read(buffer.get(), chunk);
    if (got != chunk)
      throw ENimbraException::CreateFmt(readCode, SCannotReadFromStream, readAt, source.Size(),
                                        chunk, got);
    int64_t writeAt = destination.Position();
    int64_t put = destination.Write(buffer.get(), chunk);
    if (put != chunk)
      throw ENimbraException::CreateFmt(writeCode, SCannotWriteToStream, writeAt,
                                        destination.Size(), chunk, put);
    copied += chunk;
    progress(copied);
  }
  FreeBlock(buffer);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TNimbraStream

const uint8_t* TNimbraStream::ContiguousBytes(int64_t /*offset*/, int64_t /*count*/) {
  return nullptr;
}

void TNimbraStream::SaveToStream(rtl::TStream& destination) {
  if (BlockSize() <= 0) throw ENimbraException::Create(10418, SStreamBlockSizeZero);
  int64_t ownPosition = Position();
  int64_t destinationPosition = destination.Position();
  int64_t size = Size();
  DoProgress(0);
  // An empty stream reports just 0 and 100. For 250000 bytes in blocks of 102400 the copy adds
  // 40.96, 81.92 and 100, so 100 is reported twice.
  if (size > 0) {
    Seek(0, rtl::TSeekOrigin::soBeginning);
    CopyChunks(*this, destination, size, BlockSize(), 10146, 10147, [&](int64_t copied) {
      DoProgress(static_cast<double>(copied) / static_cast<double>(size) * 100.0);
    });
  }
  DoProgress(100);
  Seek(ownPosition, rtl::TSeekOrigin::soBeginning);
  destination.Seek(destinationPosition, rtl::TSeekOrigin::soBeginning);
}

void TNimbraStream::CopyFrom(rtl::TStream& source, int64_t count, int64_t start) {
  if (BlockSize() <= 0) throw ENimbraException::Create(10419, SStreamBlockSizeZero);
  // Checked before the stream is emptied, so that a refused call leaves its contents alone.
  if (count < 0 || start < 0) rtl::RaiseRangeError();
  int64_t ownPosition = Position();
  int64_t sourcePosition = source.Position();
  SetSize(0);
  source.Seek(start, rtl::TSeekOrigin::soBeginning);
  int64_t sourceSize = source.Size();
  CopyChunks(source, *this, count, BlockSize(), 10148, 10149, [&](int64_t) {
    // Measured against the whole source, not against `count`: 1000 bytes taken from position 500
    // of a 2000-byte source end at 75 percent.
    double percent = sourceSize > 0 ? static_cast<double>(source.Position()) /
                                          static_cast<double>(sourceSize) * 100.0
                                    : 100.0;
    DoProgress(percent);
  });
  Seek(ownPosition, rtl::TSeekOrigin::soBeginning);
  source.Seek(sourcePosition, rtl::TSeekOrigin::soBeginning);
}

void TNimbraStream::LoadFromStream(rtl::TStream& source) {
  CopyFrom(source, source.Size(), 0);
}

// ---------------------------------------------------------------------------------------------
// TNimbraMemoryStream

TNimbraMemoryStream::TNimbraMemoryStream(TNimbraBlockPtr<uint8_t> memory)
    : TNimbraStream(NimbraMemoryStreamBlockSize), FMemory(std::move(memory)) {
  // Read through the member, because the parameter has already been moved from. Capacity and size
  // start out equal, so the first write at the end has to grow the block.
  FSize = FCapacity = MemoryManager().GetMemSize(FMemory.get());
}

void TNimbraMemoryStream::Reserve(int64_t capacity) {
  if (capacity <= FCapacity) return;
  // Grow by half again so that a run of small writes copies each byte a bounded number of times.
  int64_t grown = FCapacity + FCapacity / 2;
  // The need, the growth and a floor of 256 compete: a first write of 10 bytes gives 256, one byte
  // past that gives 384, and a jump to 5000 gives 5000.
  int64_t target = std::max({capacity, grown, int64_t{256}});
  ReallocBlock(FMemory, target);
  FCapacity = target;
}

const uint8_t* TNimbraMemoryStream::ContiguousBytes(int64_t offset, int64_t count) {
  // Comparing with the difference avoids `offset + count`, which could overflow. An offset past
  // the end makes the difference negative, so the same test refuses it.
  if (offset < 0 || count < 0 || count > FSize - offset || !FMemory) return nullptr;
  return FMemory.get() + offset;
}

int64_t TNimbraMemoryStream::Read(void* buffer, int64_t count) {
  // A position past the end reads nothing. A negative count must stop here, since it would turn
  // into a huge `size_t` in the copy.
  if (FPosition >= FSize || count < 1) return 0;
  int64_t n = std::min(count, FSize - FPosition);
  std::memcpy(buffer, FMemory.get() + FPosition, static_cast<size_t>(n));
  FPosition += n;
  return n;
}

int64_t TNimbraMemoryStream::Write(const void* buffer, int64_t count) {
  if (count < 1) return 0;
  // With size 10 and position 15, writing 5 bytes gives end 20: bytes 10 to 14 are zeroed and 15
  // to 19 filled.
  int64_t end = rtl::CheckedAdd(FPosition, count);
  if (end > FSize) {
    Reserve(end);
    // Bytes between the old end and a position set beyond it read back as zeros.
    if (FPosition > FSize)
      std::memset(FMemory.get() + FSize, 0, static_cast<size_t>(FPosition - FSize));
    // Raised only after the gap is filled, which needs the old size.
    FSize = end;
  }
  std::memcpy(FMemory.get() + FPosition, buffer, static_cast<size_t>(count));
  FPosition = end;
  return count;
}

int64_t TNimbraMemoryStream::Seek(int64_t offset, rtl::TSeekOrigin origin) {
  int64_t base = origin == rtl::TSeekOrigin::soBeginning ? 0
                 : origin == rtl::TSeekOrigin::soCurrent ? FPosition
                                                         : FSize;
  // With size 100, an offset of -10 from the end gives 90. A target past the end allocates
  // nothing; a later write there does.
  int64_t target = rtl::CheckedAdd(base, offset);
  if (target < 0) throw rtl::EStreamError(rtl::Format("Invalid stream position %d", target));
  FPosition = target;
  return FPosition;
}

void TNimbraMemoryStream::SetSize(int64_t size) {
  if (size < 0) rtl::RaiseRangeError();
  if (size == 0) {
    // The stream is empty before the release, which may still report a damaged block.
    FCapacity = FSize = FPosition = 0;
    FreeBlock(FMemory);
    return;
  }
  // Compared with the capacity, not the size, so that slack is given back: setting 300 on a stream
  // of 300 bytes in a block of 384 still shrinks the block.
  if (size != FCapacity) {
    ReallocBlock(FMemory, size);
    FCapacity = size;
  }
  FSize = size;
  if (FPosition > FSize) FPosition = FSize;
}

// ---------------------------------------------------------------------------------------------
// TNimbraFileStream

TNimbraFileStream::TNimbraFileStream(const std::string& fileName, uint32_t mode)
    : TNimbraStream(NimbraFileStreamBlockSize), FFileName(fileName), FMode(mode) {
  // Must be tested before the mask below: 65535 & 3 is 3, which names no access and would end as a
  // failed open.
  if (mode == fmCreate) {
    FHandle = ::open(fileName.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (FHandle < 0) throw ENimbraException::CreateFmt(10104, SCannotCreateFile, fileName);
    return;
  }
  int access;
  switch (mode & 3) {
    case fmOpenRead:
      access = O_RDONLY;
      break;
    case fmOpenWrite:
      access = O_WRONLY;
      break;
    case fmOpenReadWrite:
      access = O_RDWR;
      break;
    default:
      // Access bits of 3 skip the open, so `FHandle` keeps its initial -1 and the check below
      // raises 10105.
      access = -1;
  }
  if (access >= 0) FHandle = ::open(fileName.c_str(), access | O_CLOEXEC);
  if (FHandle < 0) throw ENimbraException::CreateFmt(10105, SCannotOpenFile, fileName, mode);
}

TNimbraFileStream::TNimbraFileStream(int handle, const std::string& fileName, uint32_t mode)
    : TNimbraStream(NimbraFileStreamBlockSize), FHandle(handle), FFileName(fileName), FMode(mode) {}

TNimbraFileStream::~TNimbraFileStream() {
  if (FHandle >= 0) ::close(FHandle);
}

int64_t TNimbraFileStream::Read(void* buffer, int64_t count) {
  int64_t done = 0;
  // The system may move fewer bytes than asked, so the loop continues until the count is met. An
  // interrupted call is repeated; end of file or an error ends the loop, and the bytes already
  // read still count.
  while (done < count) {
    ssize_t n =
        ::read(FHandle, static_cast<uint8_t*>(buffer) + done, static_cast<size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
  }
  return done;
}

int64_t TNimbraFileStream::Write(const void* buffer, int64_t count) {
  int64_t done = 0;
  while (done < count) {
    ssize_t n = ::write(FHandle, static_cast<const uint8_t*>(buffer) + done,
                        static_cast<size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
    // Stopping on 0 as well keeps a write that makes no progress from looping forever.
    if (n <= 0) break;
    done += n;
  }
  return done;
}

int64_t TNimbraFileStream::Seek(int64_t offset, rtl::TSeekOrigin origin) {
  int whence = origin == rtl::TSeekOrigin::soBeginning ? SEEK_SET
               : origin == rtl::TSeekOrigin::soCurrent ? SEEK_CUR
                                                       : SEEK_END;
  off_t result = ::lseek(FHandle, offset, whence);
  if (result < 0)
    throw rtl::EStreamError(
        rtl::Format("Cannot seek in file %s: %s", FFileName, std::string(std::strerror(errno))));
  return result;
}

void TNimbraFileStream::SetSize(int64_t size) {
  // `ftruncate` leaves the file offset where it is, so the position is noted here and lowered at
  // the end if the file became shorter.
  int64_t position = Position();
  if (size < 0 || ::ftruncate(FHandle, size) != 0)
    throw rtl::EStreamError(
        rtl::Format("Cannot set size of file %s to %d: %s", FFileName, size,
                    std::string(size < 0 ? "negative size" : std::strerror(errno))));
  Seek(std::min(position, size), rtl::TSeekOrigin::soBeginning);
}

int64_t TNimbraFileStream::Size() {
  struct stat info;
  if (::fstat(FHandle, &info) != 0)
    throw rtl::EStreamError(rtl::Format("Cannot read size of file %s: %s", FFileName,
                                        std::string(std::strerror(errno))));
  return info.st_size;
}

// ---------------------------------------------------------------------------------------------
// TNimbraTemporaryStream

TNimbraTemporaryStream::TNimbraTemporaryStream()
    : TNimbraStream(NimbraTemporaryStreamBlockSize),
      FMemoryStream(std::make_unique<TNimbraMemoryStream>()) {}

TNimbraTemporaryStream::~TNimbraTemporaryStream() {
  FMemoryStream.reset();
  if (FFileStream) {
    // The descriptor is closed before the file is deleted.
    FFileStream.reset();
    rtl::DeleteFile(FTempFileName);
  }
}

TNimbraStream& TNimbraTemporaryStream::Current() {
  // `FInMemory` decides which pointer is set: the memory stream while true, the file stream once
  // false. `MoveToFile` is the one place that switches them.
  if (FInMemory) return *FMemoryStream;
  return *FFileStream;
}

// Fills and positions the file while the memory stream is still the current one; the members
// change only after the copy has succeeded. There is no way back to memory afterwards.
void TNimbraTemporaryStream::MoveToFile() {
  rtl::TTempFile temp;
  try {
    temp = rtl::CreateTempFile("Nimbra");
  } catch (const rtl::Exception&) {
    throw ENimbraException::CreateFmt(10104, SCannotCreateFile,
                                      rtl::GetTempDirectory() + "/NimbraXXXXXX");
  }
  auto file =
      std::make_unique<TNimbraFileStream>(temp.Handle, temp.FileName, TNimbraFileStream::fmCreate);
  try {
    file->SetBlockSize(BlockSize());
    file->LoadFromStream(*FMemoryStream);
    // The copy restored both positions, so the memory stream again tells the caller's position
    // while the new file stands at 0.
    file->Seek(FMemoryStream->Position(), rtl::TSeekOrigin::soBeginning);
  } catch (...) {
    // Closes the descriptor before the half-filled file is deleted; the memory stream stays
    // current.
    file.reset();
    rtl::DeleteFile(temp.FileName);
    throw;
  }
  FFileStream = std::move(file);
  FTempFileName = temp.FileName;
  FMemoryStream.reset();
  FInMemory = false;
}

int64_t TNimbraTemporaryStream::Read(void* buffer, int64_t count) {
  return Current().Read(buffer, count);
}

int64_t TNimbraTemporaryStream::Write(const void* buffer, int64_t count) {
  // The count is added to the size wherever the position is. With a limit of 1048576 and 1048000
  // bytes held, a write of 576 stays in memory and one of 577 moves to the file first.
  if (FInMemory && count > 0 && FMemoryStream->Size() + count > FMemoryLimit) MoveToFile();
  return Current().Write(buffer, count);
}

int64_t TNimbraTemporaryStream::Seek(int64_t offset, rtl::TSeekOrigin origin) {
  return Current().Seek(offset, origin);
}

void TNimbraTemporaryStream::SetSize(int64_t size) {
  Current().SetSize(size);
}

int64_t TNimbraTemporaryStream::Size() {
  return Current().Size();
}

const uint8_t* TNimbraTemporaryStream::ContiguousBytes(int64_t offset, int64_t count) {
  return FInMemory && FMemoryStream ? FMemoryStream->ContiguousBytes(offset, count) : nullptr;
}

}  // namespace nimbra
