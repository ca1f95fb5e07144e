/*
 * Keeps the rows of one table in a Boost.MultiIndex container and reaches it through TTable, an
 * interface that deals in keys and positions so that the container's type stays inside
 * TTableOf<K>. Create lets MakeTable turn the schema's index count, known only at run time, into
 * the template argument K. Insert and Update complete a copy of the row, look for duplicates with
 * CheckUnique and only then change the container, so a refused row leaves the table as it was.
 * Locate searches an ordered index when one fits the request and scans the record order otherwise.
 */
#include "app/peers/MultiIndexStore.h"

#include <boost/multi_index/member.hpp>
#include <boost/multi_index/ordered_index.hpp>
#include <boost/multi_index/ranked_index.hpp>
#include <boost/multi_index_container.hpp>
#include <boost/version.hpp>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <utility>

namespace korrilat {

namespace bmi = boost::multi_index;

namespace {

constexpr char KEngineName[] = "Boost.MultiIndex";

// One element: the row's values and the sequence number that is its key.
struct TMIRow {
  TPeerKey Seq;
  TPeerRow Values;
};

// The value of one column of a row: the key of an ordered index.
struct TFieldKey {
  using result_type = TPeerValue;
  size_t Field = 0;
  const TPeerValue& operator()(const TMIRow& row) const { return row.Values[Field]; }
};

// Gives a negative, zero or positive result. When case is ignored, the bytes are folded pairwise
// up to the shorter length and the lengths decide a tie: "ab" against "ABC" agrees on two bytes,
// then 2 < 3 gives -1.
int CompareText(const std::string& a, const std::string& b, bool caseInsensitive) {
  if (!caseInsensitive) return a.compare(b);
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    int x = std::tolower(static_cast<unsigned char>(a[i]));
    int y = std::tolower(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// Value order of an index: null first, then by value; strings byte-wise or ignoring ASCII case.
struct TValueLess {
  bool CaseInsensitive = false;
  bool Descending = false;
  bool operator()(const TPeerValue& a, const TPeerValue& b) const {
    // Swapping the operands, not negating the result, keeps equal values unordered, as the
    // container requires of its comparator. It also puts nulls last in a descending index.
    return Descending ? Less(b, a) : Less(a, b);
  }
  bool Less(const TPeerValue& a, const TPeerValue& b) const {
    if (a.index() != b.index()) return a.index() < b.index();
    if (const auto* text = std::get_if<std::string>(&a))
      return CompareText(*text, std::get<std::string>(b), CaseInsensitive) < 0;
    return a < b;
  }
};

using TOrdered = bmi::ordered_non_unique<TFieldKey, TValueLess>;
// The record order: rows by sequence number, which is insertion order, with positions.
using TBySeq = bmi::ranked_unique<bmi::member<TMIRow, TPeerKey, &TMIRow::Seq>>;

// Maps an index count to the container's index list. The record order sits at position 0, so the
// schema's index N is the container's index N + 1.
template <int K>
struct TIndicesOf;
template <>
struct TIndicesOf<0> {
  using type = bmi::indexed_by<TBySeq>;
};
template <>
struct TIndicesOf<1> {
  using type = bmi::indexed_by<TBySeq, TOrdered>;
};
template <>
struct TIndicesOf<2> {
  using type = bmi::indexed_by<TBySeq, TOrdered, TOrdered>;
};
template <>
struct TIndicesOf<3> {
  using type = bmi::indexed_by<TBySeq, TOrdered, TOrdered, TOrdered>;
};
template <>
struct TIndicesOf<4> {
  using type = bmi::indexed_by<TBySeq, TOrdered, TOrdered, TOrdered, TOrdered>;
};
// A larger KMaxIndexes needs a further specialisation above and a further case in MakeTable.
static_assert(TMultiIndexStore::KMaxIndexes == 4);

}  // namespace

class TMultiIndexStore::TTable {
 public:
  virtual ~TTable() = default;
  virtual size_t Size() const = 0;
  // Adds a row whose key is greater than every key in the table.
  virtual void Push(TPeerKey key, TPeerRow row) = 0;
  virtual void Replace(TPeerKey key, TPeerRow values) = 0;
  virtual void Erase(TPeerKey key) = 0;
  // The row `key`, or nullptr when there is none.
  virtual const TPeerRow* Find(TPeerKey key) const = 0;
  // The key at `position` (0-based) of the record order.
  virtual TPeerKey At(size_t position) const = 0;
  // Raises when `key` names no row.
  virtual size_t PositionOf(TPeerKey key) const = 0;
  // The row after or before the row `key` in record order; raises when `key` names no row.
  virtual std::optional<TPeerKey> After(TPeerKey key) const = 0;
  virtual std::optional<TPeerKey> Before(TPeerKey key) const = 0;
  // The first row in record order whose value in `column` matches `value` under `options`.
  virtual std::optional<TPeerKey> Scan(int column, const TPeerValue& value,
                                       const TPeerLocateOptions& options) const = 0;
  // The first row in the order of ordered index `index` whose key equals `value` (or, with
  // `prefix`, begins with the string `value`), other than the row `except`.
  virtual std::optional<TPeerKey> Search(int index, const TPeerValue& value, bool prefix,
                                         std::optional<TPeerKey> except) const = 0;
};

namespace {

template <int K>
class TTableOf : public TMultiIndexStore::TTable {
 public:
  using TContainer = bmi::multi_index_container<TMIRow, typename TIndicesOf<K>::type>;

  explicit TTableOf(const TPeerSchema& schema) : FRows(MakeArgs(schema)) {}

  size_t Size() const override { return FRows.size(); }

  void Push(TPeerKey key, TPeerRow row) override {
    // The new key is the greatest, so the end is the place for it.
    Order().emplace_hint(Order().end(), TMIRow{key, std::move(row)});
  }

  // The key is unchanged, so the row keeps its place in the record order while the ordered indexes
  // move it to where its new values belong.
  void Replace(TPeerKey key, TPeerRow values) override {
    Order().replace(Locate(key), TMIRow{key, std::move(values)});
  }

  void Erase(TPeerKey key) override { Order().erase(Locate(key)); }

  const TPeerRow* Find(TPeerKey key) const override {
    auto it = Order().find(key);
    return it == Order().end() ? nullptr : &it->Values;
  }

  // `position` must be below Size(): past the end nth gives the end iterator, which has no element
  // to read.
  TPeerKey At(size_t position) const override { return Order().nth(position)->Seq; }

  size_t PositionOf(TPeerKey key) const override { return Order().rank(Locate(key)); }

  std::optional<TPeerKey> After(TPeerKey key) const override {
    auto it = std::next(Locate(key));
    if (it == Order().end()) return std::nullopt;
    return it->Seq;
  }

  std::optional<TPeerKey> Before(TPeerKey key) const override {
    auto it = Locate(key);
    if (it == Order().begin()) return std::nullopt;
    return std::prev(it)->Seq;
  }

  std::optional<TPeerKey> Scan(int column, const TPeerValue& value,
                               const TPeerLocateOptions& options) const override {
    for (const TMIRow& row : Order())
      if (PeerValueMatches(row.Values[column], value, options)) return row.Seq;
    return std::nullopt;
  }

  std::optional<TPeerKey> Search(int index, const TPeerValue& value, bool prefix,
                                 std::optional<TPeerKey> except) const override {
    return SearchIn(index, value, prefix, except, std::make_integer_sequence<int, K>());
  }

 private:
  auto& Order() { return FRows.template get<0>(); }
  const auto& Order() const { return FRows.template get<0>(); }

  // The row `key` in the record order.
  typename TContainer::template nth_index<0>::type::const_iterator Locate(TPeerKey key) const {
    auto it = Order().find(key);
    if (it == Order().end()) RaisePeerError(KEngineName, "the record no longer exists");
    return it;
  }

  // Fills the constructor arguments: element 0, the record order, keeps its defaults, and element
  // N + 1 gets the column and flags of the schema's index N. With K = 2 the fold sets elements 1
  // and 2; with K = 0 it is empty, hence the maybe_unused marks.
  template <int... N>
  static typename TContainer::ctor_args_list MakeArgs([[maybe_unused]] const TPeerSchema& schema,
                                                      std::integer_sequence<int, N...>) {
    typename TContainer::ctor_args_list args;
    ((boost::tuples::get<N + 1>(args) = boost::make_tuple(
          TFieldKey{static_cast<size_t>(schema.Indexes[N].Column)},
          TValueLess{schema.Indexes[N].CaseInsensitive, schema.Indexes[N].Descending})),
     ...);
    return args;
  }
  static typename TContainer::ctor_args_list MakeArgs(const TPeerSchema& schema) {
    return MakeArgs(schema, std::make_integer_sequence<int, K>());
  }

  template <int... N>
  std::optional<TPeerKey> SearchIn([[maybe_unused]] int index,
                                   [[maybe_unused]] const TPeerValue& value,
                                   [[maybe_unused]] bool prefix,
                                   [[maybe_unused]] std::optional<TPeerKey> except,
                                   std::integer_sequence<int, N...>) const {
    // Tests `index` against each N and searches on the match: with K = 3 and index = 1, only
    // get<2> is searched. A number outside 0 to K - 1 yields nothing.
    std::optional<TPeerKey> found;
    ((index == N ? (found = SearchIndex(FRows.template get<N + 1>(), value, prefix, except), 0)
                 : 0),
     ...);
    return found;
  }

  template <typename TIndex>
  static std::optional<TPeerKey> SearchIndex(const TIndex& index, const TPeerValue& value,
                                             bool prefix, std::optional<TPeerKey> except) {
    const TValueLess& less = index.key_comp();
    // Matches form one run starting at the lower bound. For a prefix this needs ascending order,
    // where a string sorts before its extensions: "an" lands on "ana", walks over "and" and stops
    // at "b".
    for (auto it = index.lower_bound(value); it != index.end(); ++it) {
      const TPeerValue& key = index.key_extractor()(*it);
      bool matches;
      if (prefix) {
        const auto* text = std::get_if<std::string>(&key);
        const std::string& wanted = std::get<std::string>(value);
        matches = text && text->size() >= wanted.size() &&
                  CompareText(text->substr(0, wanted.size()), wanted, less.CaseInsensitive) == 0;
      } else {
        // lower_bound already ruled out keys ordered before `value`, so a key not after it is
        // equal. Two nulls count as equal too.
        matches = !less(value, key);
      }
      if (!matches) return std::nullopt;
      // An empty `except` equals no sequence number, so the first match wins. Otherwise the
      // excepted row is passed over and the run goes on.
      if (it->Seq != except) return it->Seq;
    }
    return std::nullopt;
  }

  TContainer FRows;
};

std::unique_ptr<TMultiIndexStore::TTable> MakeTable(const TPeerSchema& schema) {
  switch (schema.Indexes.size()) {
    case 0:
      return std::make_unique<TTableOf<0>>(schema);
    case 1:
      return std::make_unique<TTableOf<1>>(schema);
    case 2:
      return std::make_unique<TTableOf<2>>(schema);
    case 3:
      return std::make_unique<TTableOf<3>>(schema);
    case 4:
      return std::make_unique<TTableOf<4>>(schema);
    default:
      RaisePeerError(KEngineName, "at most " + std::to_string(TMultiIndexStore::KMaxIndexes) +
                                      " indexes are supported");
  }
}

}  // namespace

TMultiIndexStore::TMultiIndexStore() : TPeerStore(KEngineName) {}

TMultiIndexStore::~TMultiIndexStore() = default;

std::string TMultiIndexStore::EngineVersion() const {
  return std::to_string(BOOST_VERSION / 100000) + "." + std::to_string(BOOST_VERSION / 100 % 1000) +
         "." + std::to_string(BOOST_VERSION % 100);
}

// The old table goes first, so when MakeTable raises the store is left without a table and FSchema
// is unchanged.
void TMultiIndexStore::Create(const TPeerSchema& schema) {
  Drop();
  FTable = MakeTable(schema);
  FSchema = schema;
}

void TMultiIndexStore::Drop() {
  FTable.reset();
  // A new table numbers its rows from 1 again, so keys of a dropped table may name other rows in
  // the next one.
  FNextKey = 1;
}

TMultiIndexStore::TTable& TMultiIndexStore::Table() const {
  CheckExists();
  return *FTable;
}

int64_t TMultiIndexStore::Count() {
  return FTable ? static_cast<int64_t>(FTable->Size()) : 0;
}

TPeerKey TMultiIndexStore::Insert(TPeerRow& row) {
  TTable& table = Table();
  CheckRow(row);
  int autoInc = FSchema.AutoIncColumn();
  // Work goes on in a copy: the caller's row receives its auto-increment number only once the row
  // is stored.
  TPeerRow stored = row;
  if (autoInc >= 0) stored[autoInc] = static_cast<int64_t>(FNextKey);
  CheckUnique(stored, std::nullopt);
  TPeerKey key = FNextKey;
  table.Push(key, std::move(stored));
  // The number is used up after Push succeeds, so a row refused by CheckRow or CheckUnique leaves
  // no gap.
  ++FNextKey;
  if (autoInc >= 0) row[autoInc] = static_cast<int64_t>(key);
  return key;
}

// Looks the row's value up in each unique index and raises on the first hit. Nulls are values
// here, so a unique index holds at most one null. Needs an existing table.
void TMultiIndexStore::CheckUnique(const TPeerRow& row, std::optional<TPeerKey> except) {
  for (size_t i = 0; i < FSchema.Indexes.size(); ++i)
    if (FSchema.Indexes[i].Unique &&
        FTable->Search(static_cast<int>(i), row[FSchema.Indexes[i].Column], false, except))
      RaiseStoreError("key violation in index " + FSchema.Indexes[i].Name);
}

void TMultiIndexStore::Update(TPeerKey key, const TPeerRow& row) {
  TTable& table = Table();
  CheckRow(row);
  const TPeerRow* current = table.Find(key);
  if (!current) RaiseStoreError("the record to update no longer exists");
  TPeerRow stored = row;
  int autoInc = FSchema.AutoIncColumn();
  // The number drawn at insertion outlives whatever the caller put in the column, keeping it equal
  // to the key.
  if (autoInc >= 0) stored[autoInc] = (*current)[autoInc];
  // Passing `key` keeps an unchanged value from clashing with the row's own entry.
  CheckUnique(stored, key);
  table.Replace(key, std::move(stored));
}

void TMultiIndexStore::Delete(TPeerKey key) {
  Table().Erase(key);
}

bool TMultiIndexStore::Fetch(TPeerKey key, TPeerRow& row) {
  const TPeerRow* found = Table().Find(key);
  if (!found) return false;
  row = *found;
  return true;
}

std::optional<TPeerKey> TMultiIndexStore::First() {
  if (Table().Size() == 0) return std::nullopt;
  return FTable->At(0);
}

std::optional<TPeerKey> TMultiIndexStore::Last() {
  if (Table().Size() == 0) return std::nullopt;
  return FTable->At(FTable->Size() - 1);
}

std::optional<TPeerKey> TMultiIndexStore::Next(TPeerKey key) {
  return Table().After(key);
}

std::optional<TPeerKey> TMultiIndexStore::Prior(TPeerKey key) {
  return Table().Before(key);
}

TPeerKey TMultiIndexStore::KeyAt(int64_t recNo) {
  CheckRecNo(recNo);
  // Record numbers count from 1, positions from 0: record 1 is position 0.
  return FTable->At(static_cast<size_t>(recNo - 1));
}

int64_t TMultiIndexStore::RecNoOf(TPeerKey key) {
  return static_cast<int64_t>(Table().PositionOf(key)) + 1;
}

std::optional<TPeerKey> TMultiIndexStore::Locate(int column, const TPeerValue& value,
                                                 const TPeerLocateOptions& options) {
  TTable& table = Table();
  CheckColumn(column);
  bool text = std::holds_alternative<std::string>(value);
  bool prefix = text && options.PartialKey;
  for (size_t i = 0; i < FSchema.Indexes.size(); ++i) {
    const TPeerIndex& index = FSchema.Indexes[i];
    if (index.Column != column) continue;
    // An index that treats case differently from the request would give too many matches or too
    // few. Other kinds of value have no case, so the flag is ignored for them.
    if (text && index.CaseInsensitive != options.CaseInsensitive) continue;
    // In descending order "anna" precedes "an", so a lower bound for "an" would start past the
    // matches.
    if (prefix && index.Descending) continue;
    // The index covers all rows, so an empty answer is final and needs no scan.
    return table.Search(static_cast<int>(i), value, prefix, std::nullopt);
  }
  // No index serves the column: scan in record order.
  return table.Scan(column, value, options);
}

}  // namespace korrilat
