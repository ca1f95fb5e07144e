/*
 * Raises the framework's `EDatabaseError` with text such as "SQLite: no such column".
 */
#include "app/peers/PeerStore.h"
#include "platform/data/DBCommon.h"

namespace korrilat {

void RaisePeerError(std::string_view engineName, const std::string& message) {
  throw data::EDatabaseError(std::string(engineName) + ": " + message);
}

}  // namespace korrilat
