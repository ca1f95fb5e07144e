// Select and Rank of the bits array against a bit-by-bit scan of the same buffer, on 10 million
// bits of which about half, chosen at random, are set.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "engine/foundation/NimbraBitsArray.h"

namespace nimbra {

namespace {

constexpr uint32_t kBits = 10'000'000;

TNimbraBitsArray& HalfSetArray() {
  static TNimbraBitsArray bits;
  if (bits.BitCount() == 0) {
    bits.SetSize(kBits);
    std::mt19937 gen(42);
    for (uint32_t i = 0; i < kBits; ++i)
      if (gen() & 1) bits.SetBit(i, true);
  }
  return bits;
}

uint32_t ScanSelect(const uint8_t* bits, uint32_t bitCount, uint32_t n) {
  uint32_t seen = 0;
  for (uint32_t i = 0; i < bitCount; ++i)
    if (GetBitOf(i, bits) && ++seen == n) return i;
  return bitCount;
}

uint32_t ScanRank(const uint8_t* bits, uint32_t i) {
  uint32_t rank = 0;
  for (uint32_t k = 0; k <= i; ++k) rank += GetBitOf(k, bits);
  return rank;
}

// Targets spread over the whole array so that each call scans half of it on average.
std::vector<uint32_t> Targets(uint32_t limit) {
  std::mt19937 gen(7);
  std::uniform_int_distribution<uint32_t> pick(1, limit - 1);
  std::vector<uint32_t> t(64);
  for (auto& v : t) v = pick(gen);
  return t;
}

}  // namespace

static void BM_Select(benchmark::State& state) {
  auto& a = HalfSetArray();
  auto targets = Targets(a.SetCount());
  size_t k = 0;
  for (auto _ : state) benchmark::DoNotOptimize(a.Select(targets[k++ % targets.size()]));
}
BENCHMARK(BM_Select);

static void BM_SelectBitByBit(benchmark::State& state) {
  auto& a = HalfSetArray();
  auto targets = Targets(a.SetCount());
  size_t k = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(ScanSelect(a.Bits(), a.BitCount(), targets[k++ % targets.size()]));
}
BENCHMARK(BM_SelectBitByBit);

static void BM_Rank(benchmark::State& state) {
  auto& a = HalfSetArray();
  auto targets = Targets(a.BitCount());
  size_t k = 0;
  for (auto _ : state) benchmark::DoNotOptimize(a.Rank(targets[k++ % targets.size()]));
}
BENCHMARK(BM_Rank);

static void BM_RankBitByBit(benchmark::State& state) {
  auto& a = HalfSetArray();
  auto targets = Targets(a.BitCount());
  size_t k = 0;
  for (auto _ : state) benchmark::DoNotOptimize(ScanRank(a.Bits(), targets[k++ % targets.size()]));
}
BENCHMARK(BM_RankBitByBit);

}  // namespace nimbra
