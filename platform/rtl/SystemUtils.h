// Operating-system services the engine and the benchmark assume: a millisecond tick count, the
// process-wide pseudo-random generator, free physical memory, and unique temporary files.
//
// Tick counts come from the monotonic clock, so they never jump with the wall clock. The 32-bit
// form wraps after about 49.7 days; elapsed times computed by unsigned 32-bit subtraction stay
// right across one wrap. The random generator is one Mersenne Twister shared by the process; it
// starts from a fixed seed until `Randomize` or `SetRandSeed` is called. Temporary files are made
// with `mkstemp` semantics (created exclusively, mode 0600) so that no other user can guess or
// pre-create them; whoever creates one deletes it with `DeleteFile` when done.
//
// Thread-safety: every function here may be called from several threads; the random generator is
// guarded by its own lock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace rtl {

// Milliseconds of the monotonic clock, truncated to 32 bits (wraps).
uint32_t GetTickCount();
// Milliseconds of the monotonic clock, for durations that may exceed the 32-bit range.
uint64_t GetTickCount64();

// Seeds the process-wide generator from the clock; runs become unrepeatable.
void Randomize();
// Seeds the process-wide generator with `seed`, for repeatable sequences.
void SetRandSeed(uint32_t seed);
// A uniformly distributed integer in 0 .. range-1. Raises `ERangeError` when range <= 0.
int32_t Random(int32_t range);
int64_t Random(int64_t range);
// A uniformly distributed number in [0, 1).
double Random();

// Bytes of physical memory available to new allocations without swapping (`MemAvailable` of
// /proc/meminfo; the free pages reported by the C library when that line is missing).
uint64_t GetAvailablePhysicalMemory();

// The directory for temporary files: $TMPDIR when set and not empty, else "/tmp". No trailing
// slash (unless the directory is "/").
std::string GetTempDirectory();

// An open temporary file. `Handle` is a POSIX descriptor opened for reading and writing (and
// closed on exec); the caller owns it and closes it.
struct TTempFile {
  int Handle = -1;
  std::string FileName;  // full path
};

// Creates a new, empty, uniquely named file "<dir>/<prefix>XXXXXX" in `GetTempDirectory()`, mode
// 0600, and returns it open. Raises `EFOpenError` (with the directory and the system's reason)
// when it cannot, or when `prefix` contains a '/'.
TTempFile CreateTempFile(std::string_view prefix);

// Removes the file; returns false when it could not be removed (missing, no permission).
bool DeleteFile(const std::string& fileName);
// True when a file (or directory) of that name exists.
bool FileExists(const std::string& fileName);

}  // namespace rtl
