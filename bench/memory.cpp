// Engine memory manager against the C heap: one allocation and its release per iteration, by hand
// and through the owner of engine blocks.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "engine/foundation/NimbraMemory.h"

namespace nimbra {

static void BM_NimbraGetMemFree(benchmark::State& state) {
  TNimbraMemoryManager& mm = MemoryManager();
  const int64_t size = state.range(0);
  for (auto _ : state) {
    void* p = mm.GetMem(size);
    benchmark::DoNotOptimize(p);
    mm.FreeAndNillMem(p);
  }
}
BENCHMARK(BM_NimbraGetMemFree)->Arg(16)->Arg(128)->Arg(4096);

static void BM_NimbraBlockPtr(benchmark::State& state) {
  const int64_t size = state.range(0);
  for (auto _ : state) {
    TNimbraBlockPtr<uint8_t> block = NewBlock(size);
    benchmark::DoNotOptimize(block.get());
  }
}
BENCHMARK(BM_NimbraBlockPtr)->Arg(16)->Arg(128)->Arg(4096);

static void BM_MallocFree(benchmark::State& state) {
  const size_t size = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    void* p = std::malloc(size);
    benchmark::DoNotOptimize(p);
    std::free(p);
  }
}
BENCHMARK(BM_MallocFree)->Arg(16)->Arg(128)->Arg(4096);

}  // namespace nimbra
