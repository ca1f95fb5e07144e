// The engine memory manager: every raw engine buffer comes from here.
//
// Pages, record slots, key buffers, key paths, stream and BLOB buffers, bit arrays and value
// buffers are taken from the one process-wide `TNimbraMemoryManager`, reached through
// `MemoryManager()`. Each block carries a header and a tail guard so that a pointer that did not
// come from the manager, and a write past the end of a block, are caught when the block is
// released. The manager keeps the total of the bytes handed out, can refuse allocations beyond a
// limit (off unless set), tells how much memory is available for caches, and reports bytes never
// released when it is destroyed at program end. Objects (class instances, strings, lists) are not
// allocated here; only raw buffers are.
//
// Block layout (16-byte header so that the caller's data keeps the heap's 16-byte alignment). The
// header lives only in memory, but it is a format all the same: its fields are written and read
// through NimbraCoding.h at the named offsets of `TNimbraMemoryManager`, little-endian.
//
//   offset  size  content
//   0       8     N, the requested size (64-bit signed)                 SizeOffset
//   8       1     allocation method: 0 = heap, 1 = virtual memory (mmap), 2 = global memory
//                                                                       MethodOffset
//   9       3     padding, zero
//   12      4     head guard 0xACCACCAC                                 HeadGuardOffset
//   16      N     the caller's data; the pointer handed out points here HeaderSize
//   16 + N  4     tail guard 0xACCEACCE (unaligned)
//
// Failures raise `ENimbraException`: 30286 zero size, 30004 over the limit, 30015 any failure
// while obtaining a block (wrapping the cause), 30001/30002/30005 a pointer whose head guard is
// wrong, 30137 a damaged tail guard, 30138 a non-engine failure while releasing, 30014 any
// failure while reallocating (wrapping the cause), 30003 bytes still allocated at destruction.
//
// Thread-safety: all operations may be called from several threads at once. The running total is
// kept in one counter per thread, written only by that thread, so that allocating and releasing
// need no locked instruction; `AllocatedSize` adds the counters up under `FCountersLock`. A
// block may be released by another thread than the one that took it: the counters then differ
// in sign but their sum stays exact. The limit test is not atomic with the update, so concurrent
// allocations may pass a limit together.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace nimbra {

class TNimbraMemoryManager {
 public:
  // Allocation methods a block may come from. The method is stored in the block header and read
  // back on release; never renumber.
  enum class TAllocationMethod : uint8_t {
    amHeap = 0,
    amVirtual = 1,
    amGlobal = 2,
  };
  using enum TAllocationMethod;

  static constexpr uint32_t HeadGuard = 0xACCACCACu;
  static constexpr uint32_t TailGuard = 0xACCEACCEu;
  // Where the block header's fields lie, from the start of the block (layout above).
  static constexpr int64_t SizeOffset = 0;
  static constexpr int64_t MethodOffset = 8;
  static constexpr int64_t HeadGuardOffset = 12;
  static constexpr int64_t HeaderSize = 16;
  // Header and tail guard together.
  static constexpr int64_t BlockOverhead = HeaderSize + 4;

  TNimbraMemoryManager();
  TNimbraMemoryManager(const TNimbraMemoryManager&) = delete;
  TNimbraMemoryManager& operator=(const TNimbraMemoryManager&) = delete;
  // Raises 30003 "Memory Leak Found. Lost %d byte(s)" when bytes are still allocated.
  virtual ~TNimbraMemoryManager() noexcept(false);

  // Largest total of live bytes allowed; 0 (the initial value) means no limit.
  int64_t MemoryLimit() const { return FMemoryLimit.load(std::memory_order_relaxed); }
  void SetMemoryLimit(int64_t value) { FMemoryLimit.store(value, std::memory_order_relaxed); }
  // Sum of the requested sizes of all live blocks (header and guard bytes not counted).
  int64_t AllocatedSize() const;

  // Returns `size` new bytes, contents undefined.
  void* GetMem(int64_t size);
  // As `GetMem`, zero-filled.
  void* AllocMem(int64_t size);
  // Releases the block `p` points to and sets `p` to nil. A nil `p` is left alone. On 30001 (not
  // a block of this manager) nothing changes; on 30137 (tail guard damaged) the block has already
  // been released and `p` is nil.
  void FreeAndNillMem(void*& p);
  // Replaces the block by one of `newSize` bytes that starts with the old contents (the block
  // always moves); with `zeroNewBytes` the bytes beyond the old size are zero. A nil `p` gets a
  // new block. Raises 30014 wrapping the cause; on any failure `p` and its block are unchanged.
  void ReallocMem(void*& p, int64_t newSize, bool zeroNewBytes = false);
  void ReallocMemZeroed(void*& p, int64_t newSize) { ReallocMem(p, newSize, true); }
  // Requested size of the block `p` points to; 0 for nil.
  int64_t GetMemSize(const void* p) const;
  // Free physical memory reported by the operating system, or the smaller of that and the limit
  // when a limit is set.
  int64_t GetAvailableMemory() const;

  // Typed forms, so that callers keep their pointer types.
  template <typename T>
  void FreeAndNillMem(T*& p) {
    void* raw = const_cast<void*>(static_cast<const void*>(p));
    try {
      FreeAndNillMem(raw);
    } catch (...) {
      p = static_cast<T*>(raw);
      throw;
    }
    p = nullptr;
  }
  template <typename T>
  void ReallocMem(T*& p, int64_t newSize, bool zeroNewBytes = false) {
    void* raw = const_cast<void*>(static_cast<const void*>(p));
    ReallocMem(raw, newSize, zeroNewBytes);
    p = static_cast<T*>(raw);
  }
  template <typename T>
  void ReallocMemZeroed(T*& p, int64_t newSize) {
    ReallocMem(p, newSize, true);
  }

 protected:
  // The allocation method for a block of `grossSize` bytes (data plus overhead), from the
  // method table. Every row of the table selects the heap; a descendant may choose otherwise.
  virtual TAllocationMethod SelectMethod(int64_t grossSize) const;

 private:
  // This thread's share of the running total, created on the thread's first use.
  std::atomic<int64_t>& ThreadCounter();
  std::atomic<int64_t>& FindThreadCounter();
  static void AddTo(std::atomic<int64_t>& counter, int64_t delta) {
    counter.store(counter.load(std::memory_order_relaxed) + delta, std::memory_order_relaxed);
  }

  std::atomic<int64_t> FMemoryLimit{0};
  // Distinguishes this manager from any other, also one later built at the same address, in the
  // per-thread lookup of counters.
  const uint64_t FInstanceID;
  mutable std::mutex FCountersLock;
  std::vector<std::unique_ptr<std::atomic<int64_t>>> FCounters;
};

// The process-wide manager. It is created before any static object of a unit that includes this
// header and destroyed after the last of them; a leak found then is written to standard error.
TNimbraMemoryManager& MemoryManager();

// Overlap-safe byte move: copies `count` bytes from `source` to `dest` as if through an
// intermediate buffer, so shifting entries inside one buffer in either direction is safe.
void MoveMemory(const void* source, void* dest, int64_t count);

// Keeps the process-wide manager alive for as long as any unit that uses it (see `MemoryManager`).
class TNimbraMemoryManagerLifetime {
 public:
  TNimbraMemoryManagerLifetime();
  ~TNimbraMemoryManagerLifetime();
  TNimbraMemoryManagerLifetime(const TNimbraMemoryManagerLifetime&) = delete;
  TNimbraMemoryManagerLifetime& operator=(const TNimbraMemoryManagerLifetime&) = delete;
};
static TNimbraMemoryManagerLifetime NimbraMemoryManagerLifetime;

// ---- Owning an engine block -------------------------------------------------------------------
//
// `TNimbraBlockPtr<T>` is the one owner of an engine memory block: a `std::unique_ptr` whose
// deleter returns the block to the process-wide manager. `T` only types the pointer; no object is
// constructed or destroyed in the block. The deleter never throws: a damaged tail guard found on
// release cannot be reported from a destructor, and the manager has released the block
// regardless. Where such damage must be reported, release with `FreeBlock`, which raises it.
//
// Thread-safety: as the memory manager; one owner per block, as with any `unique_ptr`.

struct TNimbraBlockDeleter {
  template <typename T>
  void operator()(T* p) const noexcept {
    ReleaseQuietly(const_cast<void*>(static_cast<const void*>(p)));
  }
  static void ReleaseQuietly(void* p) noexcept;
};

template <typename T = uint8_t>
using TNimbraBlockPtr = std::unique_ptr<T, TNimbraBlockDeleter>;

// A new block of `size` bytes from `MemoryManager().GetMem` (contents undefined).
template <typename T = uint8_t>
TNimbraBlockPtr<T> NewBlock(int64_t size) {
  return TNimbraBlockPtr<T>(static_cast<T*>(MemoryManager().GetMem(size)));
}

// A new zero-filled block of `size` bytes from `MemoryManager().AllocMem`.
template <typename T = uint8_t>
TNimbraBlockPtr<T> NewZeroedBlock(int64_t size) {
  return TNimbraBlockPtr<T>(static_cast<T*>(MemoryManager().AllocMem(size)));
}

// Asks the system to back the whole 2 MiB pages within the `size` bytes at `block` with
// transparent huge pages where it offers them, so that filling a large block takes a page fault
// per 2 MiB instead of one per 4 KiB page. Only a hint: where it is refused, nothing changes.
void AdviseHugePages(void* block, int64_t size) noexcept;

// Resizes the owned block as `TNimbraMemoryManager::ReallocMem` does (an empty owner gets a new
// block). On failure the owner keeps its old block unchanged.
template <typename T>
void ReallocBlock(TNimbraBlockPtr<T>& block, int64_t newSize, bool zeroNewBytes = false) {
  T* p = block.get();
  MemoryManager().ReallocMem(p, newSize, zeroNewBytes);
  block.release();
  block.reset(p);
}

// Releases the owned block now and empties the owner, raising what the manager finds (30137 for
// a damaged tail guard, after the block has been released).
template <typename T>
void FreeBlock(TNimbraBlockPtr<T>& block) {
  T* p = block.release();
  MemoryManager().FreeAndNillMem(p);
}

}  // namespace nimbra
