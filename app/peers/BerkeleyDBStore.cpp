#include "app/peers/BerkeleyDBStore.h"

#include <db_cxx.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace korrilat {

struct TBerkeleyDBStore::TSecondary {
  std::unique_ptr<Db> Database;
  const TPeerSchema* Schema = nullptr;
  TPeerIndex Index;
};

namespace {

constexpr char KEngineName[] = "Berkeley DB";

// The cache is reserved address space; the pages are touched only as they fill, so a large
// initial size costs little memory and spares most tables from resizing, which Berkeley DB can
// do only a limited number of times.
constexpr uint64_t KInitialCache = 4ull << 30;
constexpr uint64_t KMaximumCache = 64ull << 30;

void PutLE64(std::string& out, uint64_t value) {
  for (int i = 0; i < 8; ++i) out += static_cast<char>(value >> (8 * i));
}

uint64_t GetLE64(const unsigned char* p) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | p[i];
  return value;
}

void PutBE64(std::string& out, uint64_t value) {
  for (int i = 7; i >= 0; --i) out += static_cast<char>(value >> (8 * i));
}

void EncodeKey(TPeerKey key, unsigned char (&out)[4]) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(key >> (8 * (3 - i)));
}

TPeerKey DecodeKey(const void* data) {
  const auto* p = static_cast<const unsigned char*>(data);
  return (TPeerKey{p[0]} << 24) | (TPeerKey{p[1]} << 16) | (TPeerKey{p[2]} << 8) | p[3];
}

// A Dbt that reads into caller memory, so that nothing points into the engine's buffers.
class TUserDbt : public Dbt {
 public:
  TUserDbt(void* buffer, uint32_t size) {
    set_data(buffer);
    set_size(size);
    set_ulen(size);
    set_flags(DB_DBT_USERMEM);
  }
};

// A Dbt that asks for no data bytes at all.
class TNoDataDbt : public Dbt {
 public:
  TNoDataDbt() {
    set_flags(DB_DBT_PARTIAL | DB_DBT_USERMEM);
    set_doff(0);
    set_dlen(0);
    set_ulen(0);
  }
};

// Reads the value of `column` from a primary row without decoding the others.
TPeerValue DecodeColumn(const TPeerSchema& schema, const unsigned char* p, size_t size,
                        int column) {
  const unsigned char* end = p + size;
  for (int i = 0; i < static_cast<int>(schema.Columns.size()); ++i) {
    if (p >= end) RaisePeerError(KEngineName, "stored row is truncated");
    bool present = *p++ != 0;
    TPeerColumnKind kind = schema.Columns[i].Kind;
    size_t length = 0;
    if (present) {
      if (kind == TPeerColumnKind::pckString) {
        if (end - p < 4) RaisePeerError(KEngineName, "stored row is truncated");
        length = static_cast<size_t>(p[0]) | (static_cast<size_t>(p[1]) << 8) |
                 (static_cast<size_t>(p[2]) << 16) | (static_cast<size_t>(p[3]) << 24);
        p += 4;
      } else {
        length = 8;
      }
      if (static_cast<size_t>(end - p) < length)
        RaisePeerError(KEngineName, "stored row is truncated");
    }
    if (i == column) {
      if (!present) return std::monostate();
      if (kind == TPeerColumnKind::pckString)
        return std::string(reinterpret_cast<const char*>(p), length);
      uint64_t bits = GetLE64(p);
      if (kind == TPeerColumnKind::pckFloat) {
        double real;
        std::memcpy(&real, &bits, sizeof real);
        return real;
      }
      return static_cast<int64_t>(bits);
    }
    p += length;
  }
  RaisePeerError(KEngineName, "no such column");
}

int ExtractSecondaryKey(Db* secondary, const Dbt*, const Dbt* data, Dbt* result) {
  const auto* info = static_cast<const TBerkeleyDBStore::TSecondary*>(secondary->get_app_private());
  try {
    TPeerValue value =
        DecodeColumn(*info->Schema, static_cast<const unsigned char*>(data->get_data()),
                     data->get_size(), info->Index.Column);
    std::string key;
    TBerkeleyDBStore::EncodeIndexKey(info->Index, value, key);
    void* memory = std::malloc(key.size());
    if (!memory) return ENOMEM;
    std::memcpy(memory, key.data(), key.size());
    result->set_data(memory);
    result->set_size(static_cast<uint32_t>(key.size()));
    result->set_flags(DB_DBT_APPMALLOC);
    return 0;
  } catch (...) {
    return EINVAL;
  }
}

void RecordError(const DbEnv* env, const char*, const char* message) {
  auto* last = static_cast<std::string*>(env->get_app_private());
  if (last) *last = message;
}

}  // namespace

TBerkeleyDBStore::TBerkeleyDBStore() : TPeerStore(KEngineName) {}

TBerkeleyDBStore::~TBerkeleyDBStore() {
  Close();
}

std::string TBerkeleyDBStore::EngineVersion() const {
  int major = 0, minor = 0, patch = 0;
  db_version(&major, &minor, &patch);
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

void TBerkeleyDBStore::RaiseDb(int rc, const std::string& doing) const {
  std::string message = doing + ": " + DbEnv::strerror(rc);
  if (!FLastError.empty()) message += " (" + FLastError + ")";
  RaiseStoreError(message);
}

void TBerkeleyDBStore::Close() {
  // Secondaries are closed before the primary they are associated with.
  for (auto& secondary : FSecondaries)
    if (secondary->Database) secondary->Database->close(0);
  FSecondaries.clear();
  if (FPrimary) FPrimary->close(0);
  FPrimary.reset();
  if (FEnv) FEnv->close(0);
  FEnv.reset();
  FNextKey = 1;
  FStoredBytes = 0;
  FCacheBytes = 0;
}

void TBerkeleyDBStore::Drop() {
  Close();
}

void TBerkeleyDBStore::Create(const TPeerSchema& schema) {
  Close();
  FSchema = schema;
  FLastError.clear();
  try {
    FEnv = std::make_unique<DbEnv>(DB_CXX_NO_EXCEPTIONS);
    FEnv->set_app_private(&FLastError);
    FEnv->set_errcall(RecordError);
    FCacheBytes = KInitialCache;
    FEnv->set_cachesize(static_cast<uint32_t>(FCacheBytes >> 30),
                        static_cast<uint32_t>(FCacheBytes & ((1u << 30) - 1)), 0);
    FEnv->set_cache_max(static_cast<uint32_t>(KMaximumCache >> 30), 0);
    if (int rc = FEnv->open(nullptr, DB_CREATE | DB_PRIVATE | DB_INIT_MPOOL, 0))
      RaiseDb(rc, "opening the in-memory environment");

    auto open = [&](Db& db, uint32_t flags, const std::string& what) {
      if (flags)
        if (int rc = db.set_flags(flags)) RaiseDb(rc, "configuring " + what);
      if (int rc = db.open(nullptr, nullptr, nullptr, DB_BTREE, DB_CREATE, 0))
        RaiseDb(rc, "opening " + what);
      db.get_mpf()->set_flags(DB_MPOOL_NOFILE, 1);
    };
    FPrimary = std::make_unique<Db>(FEnv.get(), DB_CXX_NO_EXCEPTIONS);
    open(*FPrimary, DB_RECNUM, "the table");
    for (const TPeerIndex& index : FSchema.Indexes) {
      auto secondary = std::make_unique<TSecondary>();
      secondary->Schema = &FSchema;
      secondary->Index = index;
      secondary->Database = std::make_unique<Db>(FEnv.get(), DB_CXX_NO_EXCEPTIONS);
      secondary->Database->set_app_private(secondary.get());
      open(*secondary->Database, index.Unique ? 0 : DB_DUP | DB_DUPSORT, "index " + index.Name);
      TSecondary& added = *secondary;
      FSecondaries.push_back(std::move(secondary));
      if (int rc = FPrimary->associate(nullptr, added.Database.get(), ExtractSecondaryKey, 0))
        RaiseDb(rc, "associating index " + index.Name);
    }
  } catch (...) {
    Close();
    throw;
  }
}

void TBerkeleyDBStore::GrowCacheFor(size_t bytes) {
  // Pages are rarely full and every secondary repeats the key, so the estimate counts each
  // stored byte twice.
  FStoredBytes += 2 * bytes;
  if (FStoredBytes * 2 < FCacheBytes || FCacheBytes >= KMaximumCache) return;
  uint64_t wanted = FCacheBytes * 2;
  if (int rc = FEnv->set_cachesize(static_cast<uint32_t>(wanted >> 30),
                                   static_cast<uint32_t>(wanted & ((1u << 30) - 1)), 0))
    RaiseDb(rc, "growing the cache");
  FCacheBytes = wanted;
}

void TBerkeleyDBStore::EncodeRow(const TPeerSchema& schema, const TPeerRow& row,
                                 std::string& data) {
  data.clear();
  for (size_t i = 0; i < row.size(); ++i) {
    const TPeerValue& value = row[i];
    if (std::holds_alternative<std::monostate>(value)) {
      data += '\0';
      continue;
    }
    data += '\1';
    switch (schema.Columns[i].Kind) {
      case TPeerColumnKind::pckInteger:
        PutLE64(data, static_cast<uint64_t>(std::get<int64_t>(value)));
        break;
      case TPeerColumnKind::pckFloat: {
        uint64_t bits;
        double real = std::get<double>(value);
        std::memcpy(&bits, &real, sizeof bits);
        PutLE64(data, bits);
        break;
      }
      case TPeerColumnKind::pckString: {
        const std::string& text = std::get<std::string>(value);
        uint32_t length = static_cast<uint32_t>(text.size());
        for (int b = 0; b < 4; ++b) data += static_cast<char>(length >> (8 * b));
        data += text;
        break;
      }
    }
  }
}

void TBerkeleyDBStore::DecodeRow(const TPeerSchema& schema, const void* data, size_t size,
                                 TPeerRow& row) {
  row.resize(schema.Columns.size());
  for (size_t i = 0; i < row.size(); ++i)
    row[i] =
        DecodeColumn(schema, static_cast<const unsigned char*>(data), size, static_cast<int>(i));
}

void TBerkeleyDBStore::EncodeIndexKey(const TPeerIndex& index, const TPeerValue& value,
                                      std::string& key) {
  if (std::holds_alternative<std::monostate>(value)) {
    key += '\0';
    return;
  }
  key += '\1';
  if (const auto* integer = std::get_if<int64_t>(&value)) {
    PutBE64(key, static_cast<uint64_t>(*integer) ^ (1ull << 63));
  } else if (const auto* real = std::get_if<double>(&value)) {
    uint64_t bits;
    std::memcpy(&bits, real, sizeof bits);
    // Negative numbers reverse their order; positive ones only need the sign bit set.
    bits = (bits >> 63) ? ~bits : bits | (1ull << 63);
    PutBE64(key, bits);
  } else {
    const std::string& text = std::get<std::string>(value);
    if (!index.CaseInsensitive) {
      key += text;
    } else {
      for (char c : text) key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
  }
}

int64_t TBerkeleyDBStore::Count() {
  if (!FPrimary) return 0;
  // With record numbers the B-tree keeps an exact count, which the fast statistics return.
  DB_BTREE_STAT* stat = nullptr;
  if (int rc = FPrimary->stat(nullptr, &stat, DB_FAST_STAT)) RaiseDb(rc, "counting rows");
  int64_t count = stat->bt_nkeys;
  std::free(stat);
  return count;
}

TPeerKey TBerkeleyDBStore::Insert(TPeerRow& row) {
  CheckExists();
  CheckRow(row);
  if (FNextKey == 0) RaiseStoreError("the table has used up its record keys");
  TPeerKey newKey = FNextKey;
  int autoInc = FSchema.AutoIncColumn();
  TPeerRow stored = row;
  if (autoInc >= 0) stored[autoInc] = static_cast<int64_t>(newKey);
  EncodeRow(FSchema, stored, FBuffer);
  GrowCacheFor(FBuffer.size() * (1 + FSecondaries.size()));
  unsigned char keyBytes[4];
  EncodeKey(newKey, keyBytes);
  Dbt key(keyBytes, 4);
  Dbt data(FBuffer.data(), static_cast<uint32_t>(FBuffer.size()));
  FLastError.clear();
  if (int rc = FPrimary->put(nullptr, &key, &data, DB_NOOVERWRITE)) RaiseDb(rc, "inserting a row");
  ++FNextKey;
  if (autoInc >= 0) row[autoInc] = static_cast<int64_t>(newKey);
  return newKey;
}

void TBerkeleyDBStore::Update(TPeerKey key, const TPeerRow& row) {
  CheckExists();
  CheckRow(row);
  TPeerRow stored = row;
  int autoInc = FSchema.AutoIncColumn();
  if (autoInc >= 0) stored[autoInc] = static_cast<int64_t>(key);
  EncodeRow(FSchema, stored, FBuffer);
  unsigned char keyBytes[4];
  EncodeKey(key, keyBytes);
  Dbt k(keyBytes, 4);
  TNoDataDbt probe;
  FLastError.clear();
  if (int rc = FPrimary->get(nullptr, &k, &probe, 0)) {
    if (rc == DB_NOTFOUND) RaiseStoreError("the record to update no longer exists");
    RaiseDb(rc, "finding the row to update");
  }
  Dbt data(FBuffer.data(), static_cast<uint32_t>(FBuffer.size()));
  if (int rc = FPrimary->put(nullptr, &k, &data, 0)) RaiseDb(rc, "updating a row");
}

void TBerkeleyDBStore::Delete(TPeerKey key) {
  CheckExists();
  unsigned char keyBytes[4];
  EncodeKey(key, keyBytes);
  Dbt k(keyBytes, 4);
  FLastError.clear();
  if (int rc = FPrimary->del(nullptr, &k, 0)) {
    if (rc == DB_NOTFOUND) RaiseStoreError("the record to delete no longer exists");
    RaiseDb(rc, "deleting a row");
  }
}

bool TBerkeleyDBStore::Fetch(TPeerKey key, TPeerRow& row) {
  CheckExists();
  unsigned char keyBytes[4];
  EncodeKey(key, keyBytes);
  Dbt k(keyBytes, 4);
  if (FReadBuffer.size() < 256) FReadBuffer.resize(256);
  for (;;) {
    TUserDbt data(FReadBuffer.data(), static_cast<uint32_t>(FReadBuffer.size()));
    int rc = FPrimary->get(nullptr, &k, &data, 0);
    if (rc == DB_NOTFOUND) return false;
    if (rc == DB_BUFFER_SMALL) {
      FReadBuffer.resize(data.get_size());
      continue;
    }
    if (rc) RaiseDb(rc, "reading a row");
    DecodeRow(FSchema, FReadBuffer.data(), data.get_size(), row);
    return true;
  }
}

void TBerkeleyDBStore::TCursorCloser::operator()(Dbc* cursor) const {
  cursor->close();
}

TBerkeleyDBStore::TCursor TBerkeleyDBStore::OpenCursor(Db& database) const {
  Dbc* cursor = nullptr;
  if (int rc = database.cursor(nullptr, &cursor, 0)) RaiseDb(rc, "opening a cursor");
  return TCursor(cursor);
}

std::optional<TPeerKey> TBerkeleyDBStore::CursorKey(uint32_t flags, const TPeerKey* start) {
  CheckExists();
  TCursor cursor = OpenCursor(*FPrimary);
  unsigned char keyBytes[4] = {};
  if (start) EncodeKey(*start, keyBytes);
  TUserDbt k(keyBytes, 4);
  TNoDataDbt data;
  int rc = cursor->get(&k, &data, flags);
  if (rc == DB_NOTFOUND) return std::nullopt;
  if (rc) RaiseDb(rc, "moving a cursor");
  return DecodeKey(keyBytes);
}

std::optional<TPeerKey> TBerkeleyDBStore::First() {
  return CursorKey(DB_FIRST, nullptr);
}

std::optional<TPeerKey> TBerkeleyDBStore::Last() {
  return CursorKey(DB_LAST, nullptr);
}

std::optional<TPeerKey> TBerkeleyDBStore::Next(TPeerKey key) {
  if (key >= 0xFFFFFFFFu) return std::nullopt;
  TPeerKey start = key + 1;
  return CursorKey(DB_SET_RANGE, &start);
}

std::optional<TPeerKey> TBerkeleyDBStore::Prior(TPeerKey key) {
  CheckExists();
  TCursor cursor = OpenCursor(*FPrimary);
  unsigned char keyBytes[4];
  EncodeKey(key, keyBytes);
  TUserDbt k(keyBytes, 4);
  TNoDataDbt data;
  // Stand on the first row at or after `key` (or past the end), then step back once.
  int rc = cursor->get(&k, &data, DB_SET_RANGE);
  if (rc == 0)
    rc = cursor->get(&k, &data, DB_PREV);
  else if (rc == DB_NOTFOUND)
    rc = cursor->get(&k, &data, DB_LAST);
  if (rc == DB_NOTFOUND) return std::nullopt;
  if (rc) RaiseDb(rc, "moving a cursor");
  TPeerKey found = DecodeKey(keyBytes);
  if (found >= key) return std::nullopt;
  return found;
}

TPeerKey TBerkeleyDBStore::KeyAt(int64_t recNo) {
  CheckExists();
  if (recNo < 1 || recNo > 0xFFFFFFFFll) RaiseStoreError("record number out of range");
  // The key buffer carries the record number in and the row's key out.
  union {
    db_recno_t RecNo;
    unsigned char Key[4];
  } buffer;
  buffer.RecNo = static_cast<db_recno_t>(recNo);
  TUserDbt k(&buffer, 4);
  TNoDataDbt data;
  int rc = FPrimary->get(nullptr, &k, &data, DB_SET_RECNO);
  if (rc == DB_NOTFOUND || rc == DB_KEYEMPTY) RaiseStoreError("record number out of range");
  if (rc) RaiseDb(rc, "finding a row by record number");
  return DecodeKey(buffer.Key);
}

int64_t TBerkeleyDBStore::RecNoOf(TPeerKey key) {
  CheckExists();
  TCursor cursor = OpenCursor(*FPrimary);
  unsigned char keyBytes[4];
  EncodeKey(key, keyBytes);
  TUserDbt k(keyBytes, 4);
  TNoDataDbt none;
  int rc = cursor->get(&k, &none, DB_SET);
  db_recno_t recNo = 0;
  if (rc == 0) {
    TUserDbt data(&recNo, sizeof recNo);
    rc = cursor->get(&k, &data, DB_GET_RECNO);
  }
  if (rc == DB_NOTFOUND) RaiseStoreError("the record no longer exists");
  if (rc) RaiseDb(rc, "numbering a row");
  return recNo;
}

std::optional<TPeerKey> TBerkeleyDBStore::Locate(int column, const TPeerValue& value,
                                                 const TPeerLocateOptions& options) {
  CheckExists();
  CheckColumn(column);
  bool text = std::holds_alternative<std::string>(value);
  bool exact = !text || (!options.CaseInsensitive && !options.PartialKey);

  // The auto-increment column is the primary key itself.
  if (column == FSchema.AutoIncColumn()) {
    const auto* wanted = std::get_if<int64_t>(&value);
    if (!wanted || *wanted < 1 || *wanted > 0xFFFFFFFFll) return std::nullopt;
    unsigned char keyBytes[4];
    EncodeKey(static_cast<TPeerKey>(*wanted), keyBytes);
    Dbt k(keyBytes, 4);
    TNoDataDbt data;
    int rc = FPrimary->get(nullptr, &k, &data, 0);
    if (rc == DB_NOTFOUND) return std::nullopt;
    if (rc) RaiseDb(rc, "locating a row");
    return static_cast<TPeerKey>(*wanted);
  }

  for (const auto& secondary : FSecondaries) {
    const TPeerIndex& index = secondary->Index;
    if (index.Column != column) continue;
    // A case-insensitive index serves only case-insensitive searches, and vice versa.
    if (text && index.CaseInsensitive != options.CaseInsensitive) continue;
    std::string wanted;
    EncodeIndexKey(index, value, wanted);
    TCursor cursor = OpenCursor(*secondary->Database);
    // Sorted duplicates keep the primary keys ascending, so the first hit is the first row in
    // record order.
    std::string found(wanted.size() + FSchema.Columns[column].Size + 16, '\0');
    std::memcpy(found.data(), wanted.data(), wanted.size());
    TUserDbt k(found.data(), static_cast<uint32_t>(found.size()));
    k.set_size(static_cast<uint32_t>(wanted.size()));
    unsigned char primaryKey[4];
    TUserDbt pk(primaryKey, 4);
    TNoDataDbt data;
    int rc = cursor->pget(&k, &pk, &data, exact ? DB_SET : DB_SET_RANGE);
    if (rc == DB_BUFFER_SMALL) rc = DB_NOTFOUND;  // a longer key cannot equal the search key
    if (rc == DB_NOTFOUND) return std::nullopt;
    if (rc) RaiseDb(rc, "locating a row");
    if (!exact && (k.get_size() < wanted.size() ||
                   std::memcmp(found.data(), wanted.data(), wanted.size()) != 0))
      return std::nullopt;
    return DecodeKey(primaryKey);
  }

  // No index serves the column: scan the rows in record order.
  TCursor cursor = OpenCursor(*FPrimary);
  unsigned char keyBytes[4];
  TUserDbt k(keyBytes, 4);
  if (FReadBuffer.size() < 256) FReadBuffer.resize(256);
  std::optional<TPeerKey> result;
  int rc = 0;
  uint32_t step = DB_FIRST;
  for (;;) {
    TUserDbt data(FReadBuffer.data(), static_cast<uint32_t>(FReadBuffer.size()));
    rc = cursor->get(&k, &data, step);
    if (rc == DB_BUFFER_SMALL) {
      FReadBuffer.resize(data.get_size());
      step = DB_CURRENT;
      continue;
    }
    if (rc) break;
    step = DB_NEXT;
    if (PeerValueMatches(DecodeColumn(FSchema, FReadBuffer.data(), data.get_size(), column), value,
                         options)) {
      result = DecodeKey(keyBytes);
      break;
    }
  }
  if (rc && rc != DB_NOTFOUND) RaiseDb(rc, "scanning the table");
  return result;
}

}  // namespace korrilat
