#include "platform/rtl/SystemUtils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <mutex>
#include <random>
#include <vector>

#include "platform/rtl/SysUtils.h"

namespace rtl {

uint64_t GetTickCount64() {
  using namespace std::chrono;
  return static_cast<uint64_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

uint32_t GetTickCount() {
  return static_cast<uint32_t>(GetTickCount64());
}

namespace {

// The process-wide generator and its lock.
struct TRandomState {
  std::mutex Lock;
  std::mt19937 Engine{5489u};
};

TRandomState& RandomState() {
  static TRandomState state;
  return state;
}

}  // namespace

void Randomize() {
  auto now = std::chrono::high_resolution_clock::now().time_since_epoch().count();
  std::random_device device;
  std::seed_seq seed{static_cast<uint32_t>(now), static_cast<uint32_t>(now >> 32), device()};
  TRandomState& state = RandomState();
  std::lock_guard<std::mutex> guard(state.Lock);
  state.Engine.seed(seed);
}

void SetRandSeed(uint32_t seed) {
  TRandomState& state = RandomState();
  std::lock_guard<std::mutex> guard(state.Lock);
  state.Engine.seed(seed);
}

int32_t Random(int32_t range) {
  if (range <= 0) throw ERangeError(Format("Random range must be positive, range = %d", range));
  std::uniform_int_distribution<int32_t> distribution(0, range - 1);
  TRandomState& state = RandomState();
  std::lock_guard<std::mutex> guard(state.Lock);
  return distribution(state.Engine);
}

int64_t Random(int64_t range) {
  if (range <= 0) throw ERangeError(Format("Random range must be positive, range = %d", range));
  std::uniform_int_distribution<int64_t> distribution(0, range - 1);
  TRandomState& state = RandomState();
  std::lock_guard<std::mutex> guard(state.Lock);
  return distribution(state.Engine);
}

double Random() {
  TRandomState& state = RandomState();
  std::lock_guard<std::mutex> guard(state.Lock);
  return std::generate_canonical<double, 53>(state.Engine);
}

uint64_t GetAvailablePhysicalMemory() {
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  while (meminfo >> key) {
    if (key == "MemAvailable:") {
      uint64_t kib = 0;
      if (meminfo >> kib) return kib * 1024;
      break;
    }
    meminfo.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
  long pages = sysconf(_SC_AVPHYS_PAGES);
  long pageSize = sysconf(_SC_PAGESIZE);
  if (pages < 0 || pageSize < 0) return 0;
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
}

std::string GetTempDirectory() {
  const char* dir = std::getenv("TMPDIR");
  std::string result = (dir && *dir) ? dir : "/tmp";
  while (result.size() > 1 && result.back() == '/') result.pop_back();
  return result;
}

TTempFile CreateTempFile(std::string_view prefix) {
  std::string dir = GetTempDirectory();
  if (prefix.find('/') != std::string_view::npos) {
    throw EFOpenError(
        Format("Cannot create temporary file: prefix '%s' contains a '/'", std::string(prefix)));
  }
  std::string pattern = dir + (dir == "/" ? "" : "/") + std::string(prefix) + "XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  // mkostemp opens with O_CREAT | O_EXCL and mode 0600, so the name cannot be taken over.
  int handle = mkostemp(name.data(), O_CLOEXEC);
  if (handle < 0) {
    int error = errno;
    throw EFOpenError(Format("Cannot create temporary file in %s: %s", dir, std::strerror(error)));
  }
  return TTempFile{handle, std::string(name.data())};
}

bool DeleteFile(const std::string& fileName) {
  return ::unlink(fileName.c_str()) == 0;
}

bool FileExists(const std::string& fileName) {
  struct stat info;
  return ::stat(fileName.c_str(), &info) == 0;
}

}  // namespace rtl
