// The engine's value comparison against its plain references, in the same run.
//
// `CompareValueBuffersSign` sits in every index insert and search. Integers are measured against a
// plain three-way integer comparison; 100-character strings of the benchmark's alphabet (digits
// and capital letters), unequal and equal, against `memcmp` and against a direct ICU
// `ucol_strcollUTF8` call with a collator set up the same way (en_US, punctuation not ignorable).
#include <benchmark/benchmark.h>
#include <unicode/ucol.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/values/NimbraCollation.h"
#include "engine/values/NimbraValueCompare.h"

namespace nimbra {

namespace {

constexpr size_t PairCount = 1024;

std::vector<int32_t> RandomIntegers(uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<int32_t> values(PairCount);
  for (int32_t& v : values) v = static_cast<int32_t>(random());
  return values;
}

// Pairs of 100-character strings; equal pairs are distinct copies of the same text.
struct TStringPairs {
  std::vector<std::string> Left, Right;
};

TStringPairs RandomStrings(bool equal) {
  static const char alphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::mt19937 random(equal ? 11 : 12);
  auto make = [&] {
    std::string s(100, ' ');
    for (char& c : s) c = alphabet[random() % 36];
    return s;
  };
  TStringPairs pairs;
  for (size_t i = 0; i < PairCount; ++i) {
    pairs.Left.push_back(make());
    pairs.Right.push_back(equal ? std::string(pairs.Left.back()) : make());
  }
  return pairs;
}

void BM_Int32_CompareValueBuffersSign(benchmark::State& state) {
  std::vector<int32_t> a = RandomIntegers(1), b = RandomIntegers(2);
  size_t i = 0;
  for (auto _ : state) {
    int r = CompareValueBuffersSign(&a[i], dtInt32, 0, &b[i], dtInt32, 0);
    benchmark::DoNotOptimize(r);
    i = (i + 1) & (PairCount - 1);
  }
}
BENCHMARK(BM_Int32_CompareValueBuffersSign);

void BM_Int32_PlainComparison(benchmark::State& state) {
  std::vector<int32_t> a = RandomIntegers(1), b = RandomIntegers(2);
  size_t i = 0;
  for (auto _ : state) {
    const int32_t* pa = &a[i];
    const int32_t* pb = &b[i];
    benchmark::DoNotOptimize(pa);
    benchmark::DoNotOptimize(pb);
    int r = (*pa > *pb) - (*pa < *pb);
    benchmark::DoNotOptimize(r);
    i = (i + 1) & (PairCount - 1);
  }
}
BENCHMARK(BM_Int32_PlainComparison);

void StringsCompareValueBuffersSign(benchmark::State& state, bool equal) {
  SetCollationLocale("en_US");
  TStringPairs pairs = RandomStrings(equal);
  size_t i = 0;
  for (auto _ : state) {
    int r = CompareValueBuffersSign(pairs.Left[i].c_str(), dtString, 0, pairs.Right[i].c_str(),
                                    dtString, 0);
    benchmark::DoNotOptimize(r);
    i = (i + 1) & (PairCount - 1);
  }
}

void StringsMemcmp(benchmark::State& state, bool equal) {
  TStringPairs pairs = RandomStrings(equal);
  size_t i = 0;
  for (auto _ : state) {
    int r = std::memcmp(pairs.Left[i].c_str(), pairs.Right[i].c_str(), 101);
    benchmark::DoNotOptimize(r);
    i = (i + 1) & (PairCount - 1);
  }
}

void StringsDirectICU(benchmark::State& state, bool equal) {
  UErrorCode status = U_ZERO_ERROR;
  UCollator* collator = ucol_open("en_US", &status);
  ucol_setAttribute(collator, UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &status);
  ucol_setAttribute(collator, UCOL_STRENGTH, UCOL_TERTIARY, &status);
  if (U_FAILURE(status)) state.SkipWithError("collator");
  TStringPairs pairs = RandomStrings(equal);
  size_t i = 0;
  for (auto _ : state) {
    UErrorCode s = U_ZERO_ERROR;
    UCollationResult r =
        ucol_strcollUTF8(collator, pairs.Left[i].c_str(), -1, pairs.Right[i].c_str(), -1, &s);
    benchmark::DoNotOptimize(r);
    i = (i + 1) & (PairCount - 1);
  }
  ucol_close(collator);
}

BENCHMARK_CAPTURE(StringsCompareValueBuffersSign, Unequal, false);
BENCHMARK_CAPTURE(StringsDirectICU, Unequal, false);
BENCHMARK_CAPTURE(StringsMemcmp, Unequal, false);
BENCHMARK_CAPTURE(StringsCompareValueBuffersSign, Equal, true);
BENCHMARK_CAPTURE(StringsDirectICU, Equal, true);
BENCHMARK_CAPTURE(StringsMemcmp, Equal, true);

}  // namespace

}  // namespace nimbra
