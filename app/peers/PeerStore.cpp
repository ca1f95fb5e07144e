#include "app/peers/PeerStore.h"

#include <algorithm>
#include <cctype>

#include "platform/rtl/SysUtils.h"

namespace korrilat {

int TPeerSchema::AutoIncColumn() const {
  for (size_t i = 0; i < Columns.size(); ++i)
    if (Columns[i].AutoIncrement) return static_cast<int>(i);
  return -1;
}

const TPeerIndex* TPeerSchema::IndexOn(int column) const {
  for (const TPeerIndex& index : Indexes)
    if (index.Column == column) return &index;
  return nullptr;
}

namespace {

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

bool PeerValueMatches(const TPeerValue& value, const TPeerValue& wanted,
                      const TPeerLocateOptions& options) {
  if (value.index() != wanted.index()) return false;
  const auto* text = std::get_if<std::string>(&value);
  if (!text) return value == wanted;
  std::string_view have = *text;
  std::string_view want = std::get<std::string>(wanted);
  if (options.PartialKey && have.size() > want.size()) have = have.substr(0, want.size());
  return options.CaseInsensitive ? EqualIgnoringCase(have, want) : have == want;
}

}  // namespace korrilat
