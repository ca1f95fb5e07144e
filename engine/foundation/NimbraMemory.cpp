#include "engine/foundation/NimbraMemory.h"

#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "engine/foundation/NimbraCodes.h"
#include "engine/foundation/NimbraCoding.h"
#include "engine/foundation/NimbraExcept.h"
#include "platform/rtl/Checked.h"
#include "platform/rtl/SystemUtils.h"

namespace nimbra {

namespace {

using TManager = TNimbraMemoryManager;
using TAllocationMethod = TManager::TAllocationMethod;

// Rows of the allocation method table: the first row, tried from the last one down, whose
// threshold is at least the gross block size gives the method. The last row covers every size a
// 32-bit count can express, and every row selects the heap.
struct TAllocMethodRow {
  int64_t Threshold;
  TAllocationMethod Method;
};
constexpr TAllocMethodRow AllocMethodTable[] = {
    {726, TManager::amHeap},
    {64500, TManager::amGlobal},
    {2147483647, TManager::amHeap},
};

uint8_t* HeaderOf(const void* p) {
  return static_cast<uint8_t*>(const_cast<void*>(p)) - TManager::HeaderSize;
}

// Writes the header and the tail guard of a block of `size` bytes. Each field is stored and later
// loaded at its own width, so that a release right after an allocation reads every field straight
// from the store that wrote it.
void FormatBlock(uint8_t* header, int64_t size, TAllocationMethod method) {
  EncodeFixed(header + TManager::SizeOffset, size);
  EncodeFixed(header + TManager::MethodOffset, method);
  // The padding between the method and the head guard.
  std::memset(header + TManager::MethodOffset + 1, 0,
              TManager::HeadGuardOffset - TManager::MethodOffset - 1);
  EncodeFixed32(header + TManager::HeadGuardOffset, TManager::HeadGuard);
  EncodeFixed32(header + TManager::HeaderSize + size, TManager::TailGuard);
}

int64_t SizeOf(const uint8_t* header) {
  return DecodeFixed<int64_t>(header + TManager::SizeOffset);
}

TAllocationMethod MethodOf(const uint8_t* header) {
  return DecodeFixed<TAllocationMethod>(header + TManager::MethodOffset);
}

// Also refuses a method or a size that no block of this manager can have.
bool HeadGuardValid(const uint8_t* header) {
  return DecodeFixed32(header + TManager::HeadGuardOffset) == TManager::HeadGuard &&
         CodeValue(MethodOf(header)) <= CodeValue(TManager::amGlobal) && SizeOf(header) > 0;
}

bool TailGuardValid(const uint8_t* header, int64_t size) {
  return DecodeFixed32(header + TManager::HeaderSize + size) == TManager::TailGuard;
}

std::string TextOf(const std::exception& e) {
  return e.what();
}

// Obtains `gross` bytes by `method`; raises a platform exception on failure.
void* ObtainBlock(TAllocationMethod method, int64_t gross) {
  void* block = nullptr;
  switch (method) {
    case TManager::amHeap:
    case TManager::amGlobal:
      block = std::malloc(static_cast<size_t>(gross));
      if (block == nullptr) throw rtl::EOutOfMemory("Out of memory");
      return block;
    case TManager::amVirtual:
      block = mmap(nullptr, static_cast<size_t>(gross), PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (block == MAP_FAILED) throw rtl::EOutOfMemory("Out of memory");
      return block;
  }
  // A number outside the enumeration, chosen by a descendant's `SelectMethod`.
  throw ENimbraException::CreateFmt(30340, SUnknownGetMemMethod, CodeValue(method));
}

void ReleaseBlock(TAllocationMethod method, void* block, int64_t gross) {
  if (method == TManager::amVirtual) {
    if (munmap(block, static_cast<size_t>(gross)) != 0)
      throw rtl::Exception(rtl::Format("munmap failed: %s", std::strerror(errno)));
  } else {
    std::free(block);
  }
}

}  // namespace

namespace {

std::atomic<uint64_t> NextInstanceID{1};

// The counters this thread has used, by manager, most recently used first. Plain data, so that it
// stays usable while static objects release their blocks at program end. A manager pushed out of
// the cache gets a fresh counter on its next use by this thread; the sum stays exact.
struct TThreadCounterEntry {
  uint64_t InstanceID;
  std::atomic<int64_t>* Counter;
};
constexpr unsigned ThreadCounterSlots = 8;
thread_local TThreadCounterEntry ThreadCounters[ThreadCounterSlots];
thread_local unsigned ThreadCounterCount = 0;

}  // namespace

TNimbraMemoryManager::TNimbraMemoryManager() : FInstanceID(NextInstanceID.fetch_add(1)) {}

// The common case, the manager this thread used last, stays inline in the allocation paths.
inline std::atomic<int64_t>& TNimbraMemoryManager::ThreadCounter() {
  if (ThreadCounterCount != 0 && ThreadCounters[0].InstanceID == FInstanceID)
    return *ThreadCounters[0].Counter;
  return FindThreadCounter();
}

std::atomic<int64_t>& TNimbraMemoryManager::FindThreadCounter() {
  TThreadCounterEntry* entries = ThreadCounters;
  unsigned found = 1;
  while (found < ThreadCounterCount && entries[found].InstanceID != FInstanceID) ++found;
  TThreadCounterEntry entry;
  if (found < ThreadCounterCount) {
    entry = entries[found];
  } else {
    std::lock_guard<std::mutex> guard(FCountersLock);
    FCounters.push_back(std::make_unique<std::atomic<int64_t>>(0));
    entry = TThreadCounterEntry{FInstanceID, FCounters.back().get()};
    if (ThreadCounterCount < ThreadCounterSlots) ++ThreadCounterCount;
    found = ThreadCounterCount - 1;  // the least recently used slot makes room
  }
  for (unsigned k = found; k > 0; --k) entries[k] = entries[k - 1];
  entries[0] = entry;
  return *entry.Counter;
}

int64_t TNimbraMemoryManager::AllocatedSize() const {
  std::lock_guard<std::mutex> guard(FCountersLock);
  int64_t total = 0;
  for (const auto& counter : FCounters) total += counter->load(std::memory_order_relaxed);
  return total;
}

TNimbraMemoryManager::~TNimbraMemoryManager() noexcept(false) {
  int64_t lost = AllocatedSize();
  if (lost != 0) throw ENimbraException::CreateFmt(30003, SMemoryLeakFound, lost);
}

TNimbraMemoryManager::TAllocationMethod TNimbraMemoryManager::SelectMethod(
    int64_t grossSize) const {
  for (size_t row = std::size(AllocMethodTable); row-- > 0;)
    if (AllocMethodTable[row].Threshold >= grossSize) return AllocMethodTable[row].Method;
  return amHeap;
}

void* TNimbraMemoryManager::GetMem(int64_t size) {
  if (size == 0) throw ENimbraException::Create(30286, SCannotAllocateZero);
  int64_t limit = MemoryLimit();
  if (limit != 0 && size > 0) {
    int64_t total;
    if (__builtin_add_overflow(AllocatedSize(), size, &total) || total > limit)
      throw ENimbraException::CreateFmt(30004, SMemoryLimitExceeded, limit);
  }
  try {
    if (size < 0) rtl::RaiseRangeError();
    int64_t gross = rtl::CheckedAdd(size, BlockOverhead);
    TAllocationMethod method = SelectMethod(gross);
    std::atomic<int64_t>& counter = ThreadCounter();
    uint8_t* header = static_cast<uint8_t*>(ObtainBlock(method, gross));
    FormatBlock(header, size, method);
    AddTo(counter, size);
    return header + HeaderSize;
  } catch (const std::exception& e) {
    throw ENimbraException::CreateFmt(30015, SGetMemError, TextOf(e));
  }
}

void* TNimbraMemoryManager::AllocMem(int64_t size) {
  void* p = GetMem(size);
  std::memset(p, 0, static_cast<size_t>(size));
  return p;
}

void TNimbraMemoryManager::FreeAndNillMem(void*& p) {
  if (p == nullptr) return;
  uint8_t* header = HeaderOf(p);
  if (!HeadGuardValid(header)) throw ENimbraException::Create(30001, SInvalidPointer);
  int64_t size = SizeOf(header);
  // A known method: the head guard check above refuses any other number.
  const TAllocationMethod method = MethodOf(header);
  bool tailIntact = TailGuardValid(header, size);
  try {
    // Clearing the guard makes a second release of the same pointer fail as a foreign pointer
    // as long as the heap has not handed the memory out again. This is a best-effort aid only:
    // reading a released block is undefined, so no caller may rely on it.
    std::atomic<int64_t>& counter = ThreadCounter();
    EncodeFixed32(header + HeadGuardOffset, 0);
    AddTo(counter, -size);
    ReleaseBlock(method, header, size + BlockOverhead);
  } catch (const ENimbraException&) {
    throw;
  } catch (const std::exception& e) {
    throw ENimbraException::CreateFmt(30138, SFreeAndNillMemError, TextOf(e));
  }
  p = nullptr;
  if (!tailIntact) throw ENimbraException::Create(30137, SMemoryOverrun);
}

void TNimbraMemoryManager::ReallocMem(void*& p, int64_t newSize, bool zeroNewBytes) {
  try {
    int64_t oldSize = 0;
    if (p != nullptr) {
      uint8_t* header = HeaderOf(p);
      if (!HeadGuardValid(header)) throw ENimbraException::Create(30002, SInvalidPointer);
      oldSize = SizeOf(header);
      // A damaged old block is reported before anything moves, so that the caller keeps its
      // block and its contents.
      if (!TailGuardValid(header, oldSize)) throw ENimbraException::Create(30137, SMemoryOverrun);
    }
    void* fresh = GetMem(newSize);
    if (p != nullptr) {
      std::memcpy(fresh, p, static_cast<size_t>(std::min(oldSize, newSize)));
      try {
        FreeAndNillMem(p);
      } catch (...) {
        FreeAndNillMem(fresh);
        throw;
      }
    }
    if (zeroNewBytes && oldSize < newSize)
      std::memset(static_cast<uint8_t*>(fresh) + oldSize, 0,
                  static_cast<size_t>(newSize - oldSize));
    p = fresh;
  } catch (const std::exception& e) {
    throw ENimbraException::CreateFmt(30014, SReallocMemError, TextOf(e));
  }
}

int64_t TNimbraMemoryManager::GetMemSize(const void* p) const {
  if (p == nullptr) return 0;
  const uint8_t* header = HeaderOf(p);
  if (!HeadGuardValid(header)) throw ENimbraException::Create(30005, SInvalidPointer);
  return SizeOf(header);
}

int64_t TNimbraMemoryManager::GetAvailableMemory() const {
  uint64_t physical = rtl::GetAvailablePhysicalMemory();
  int64_t available = physical > uint64_t{INT64_MAX} ? INT64_MAX : static_cast<int64_t>(physical);
  int64_t limit = MemoryLimit();
  if (limit != 0 && limit < available) return limit;
  return available;
}

void MoveMemory(const void* source, void* dest, int64_t count) {
  if (count > 0) std::memmove(dest, source, static_cast<size_t>(count));
}

namespace {
int LifetimeUsers = 0;
alignas(TNimbraMemoryManager) unsigned char ManagerStorage[sizeof(TNimbraMemoryManager)];
}  // namespace

TNimbraMemoryManager& MemoryManager() {
  return *std::launder(reinterpret_cast<TNimbraMemoryManager*>(ManagerStorage));
}

TNimbraMemoryManagerLifetime::TNimbraMemoryManagerLifetime() {
  if (LifetimeUsers++ == 0) ::new (ManagerStorage) TNimbraMemoryManager();
}

TNimbraMemoryManagerLifetime::~TNimbraMemoryManagerLifetime() {
  if (--LifetimeUsers != 0) return;
  // Static destruction cannot pass an exception on; the leak report goes to standard error.
  try {
    MemoryManager().~TNimbraMemoryManager();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
  }
}

void AdviseHugePages(void* block, int64_t size) noexcept {
#ifdef MADV_HUGEPAGE
  // The transparent huge page size of x86-64 and of the usual ARM64 kernels.
  constexpr uintptr_t huge = uintptr_t{2} << 20;
  const auto begin = reinterpret_cast<uintptr_t>(block);
  const uintptr_t from = (begin + huge - 1) & ~(huge - 1);
  const uintptr_t to = (begin + static_cast<uintptr_t>(size)) & ~(huge - 1);
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
  (void)block;
  (void)size;
#endif
}

void TNimbraBlockDeleter::ReleaseQuietly(void* p) noexcept {
  try {
    MemoryManager().FreeAndNillMem(p);
  } catch (const rtl::Exception&) {
    // Only a damaged tail guard or a pointer the manager never handed out gets here; neither can
    // be reported from a destructor, and a damaged block has been released regardless.
  }
}

}  // namespace nimbra
