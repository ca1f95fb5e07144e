// B-tree insert and delete against std::multimap doing the same work.
//
// Each run builds one tree in the in-memory page store, inserts every key with its record ID (the
// key built from a record buffer, the pages flushed after each change, as the index does), then
// deletes every (key, record ID) pair in another random order, and frees the tree. The reference
// inserts the same (key, record ID) pairs into a std::multimap and erases each pair after finding
// it among its equal keys. Integer keys are 1,000,000 random 32-bit values; string keys are
// 100,000 random strings of 100 digits and capital letters, compared by the engine's collation in
// the tree, and both by plain byte order and by the same collation in the references.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/NimbraBTree.h"
#include "engine/storage/NimbraMemPageManager.h"
#include "engine/values/NimbraCollation.h"
#include "engine/values/NimbraDataTypes.h"

namespace nimbra {

namespace {

constexpr int IntCount = 1000000;
constexpr int StringCount = 100000;
constexpr int StringLength = 100;

const std::vector<int32_t>& IntKeys() {
  static const std::vector<int32_t> keys = [] {
    std::mt19937 random(20240601);
    std::vector<int32_t> v(IntCount);
    for (auto& key : v) key = static_cast<int32_t>(random());
    return v;
  }();
  return keys;
}

const std::vector<std::string>& StringKeys() {
  static const std::vector<std::string> keys = [] {
    static const char alphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::mt19937 random(20240602);
    std::vector<std::string> v(StringCount, std::string(StringLength, ' '));
    for (auto& key : v) {
      for (char& ch : key) ch = alphabet[random() % 36];
    }
    return v;
  }();
  return keys;
}

const std::vector<uint32_t>& DeleteOrder(size_t count) {
  static std::map<size_t, std::vector<uint32_t>> orders;
  auto& order = orders[count];
  if (order.empty()) {
    order.resize(count);
    for (size_t i = 0; i < count; ++i) order[i] = static_cast<uint32_t>(i);
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
  }
  return order;
}

void RecordIDOf(uint32_t recordNo, uint8_t* id) {
  std::memcpy(id, &recordNo, 4);
  id[4] = id[5] = 0;
}

// Runs insert-all then delete-all through a tree whose one key column holds `dataSize` bytes at
// record offset 1 (after a one-byte null bitmap); `fill` writes value i into a record buffer.
template <typename Fill>
void RunTree(benchmark::State& state, TNimbraDataType dataType, int32_t dataSize, size_t count,
             Fill fill) {
  TNimbraBTreeKeyRef keyRef;
  TNimbraBTreeKeyColumn column;
  column.RecordOffset = 1;
  column.Size = dataSize + 1;
  column.DataType = dataType;
  keyRef.InitColumns({column});
  std::vector<uint8_t> record(static_cast<size_t>(dataSize) + 1, 0);
  std::vector<uint8_t> key(static_cast<size_t>(keyRef.KeyLength()), 0);
  uint8_t id[6];
  const auto& order = DeleteOrder(count);
  for (auto _ : state) {
    TNimbraMemoryPageManager manager;
    TNimbraBTree tree(&manager, &keyRef);
    tree.CreateRoot();
    for (size_t i = 0; i < count; ++i) {
      fill(i, record.data() + 1);
      keyRef.BuildKey(record.data(), key.data());
      RecordIDOf(static_cast<uint32_t>(i), id);
      tree.Insert(key.data(), id);
      manager.FlushPages();
    }
    for (uint32_t i : order) {
      fill(i, record.data() + 1);
      keyRef.BuildKey(record.data(), key.data());
      RecordIDOf(i, id);
      if (!tree.Delete(key.data(), id)) state.SkipWithError("entry not found");
      manager.FlushPages();
    }
    tree.Drop();
    manager.FlushPages();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(count) * 2);
}

template <typename Map, typename KeyOf>
void RunMultimap(benchmark::State& state, size_t count, KeyOf keyOf) {
  const auto& order = DeleteOrder(count);
  for (auto _ : state) {
    Map map;
    for (size_t i = 0; i < count; ++i) map.emplace(keyOf(i), static_cast<uint64_t>(i));
    for (uint32_t i : order) {
      auto [first, last] = map.equal_range(keyOf(i));
      auto found = std::find_if(first, last, [&](const auto& entry) { return entry.second == i; });
      if (found == last) state.SkipWithError("entry not found");
      map.erase(found);
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(count) * 2);
}

void BM_BTreeInt32(benchmark::State& state) {
  const auto& keys = IntKeys();
  RunTree(state, dtInt32, 4, keys.size(),
          [&](size_t i, uint8_t* field) { std::memcpy(field, &keys[i], 4); });
}

void BM_MultimapInt32(benchmark::State& state) {
  const auto& keys = IntKeys();
  RunMultimap<std::multimap<int32_t, uint64_t>>(state, keys.size(),
                                                [&](size_t i) { return keys[i]; });
}

void BM_BTreeString100(benchmark::State& state) {
  const auto& keys = StringKeys();
  RunTree(state, dtString, StringLength + 1, keys.size(),
          [&](size_t i, uint8_t* field) { std::memcpy(field, keys[i].c_str(), StringLength + 1); });
}

void BM_MultimapString100(benchmark::State& state) {
  const auto& keys = StringKeys();
  RunMultimap<std::multimap<std::string, uint64_t>>(state, keys.size(),
                                                    [&](size_t i) { return keys[i]; });
}

struct CollatedLess {
  bool operator()(const std::string& a, const std::string& b) const {
    return CompareStringsUTF8(a.c_str(), b.c_str(), false) == CollationLess;
  }
};

void BM_MultimapString100Collated(benchmark::State& state) {
  const auto& keys = StringKeys();
  RunMultimap<std::multimap<std::string, uint64_t, CollatedLess>>(
      state, keys.size(), [&](size_t i) { return keys[i]; });
}

}  // namespace

BENCHMARK(BM_BTreeInt32)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MultimapInt32)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BTreeString100)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MultimapString100)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MultimapString100Collated)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace nimbra
