#include "app/peers/PeerStore.h"
#include "platform/data/DBCommon.h"

namespace korrilat {

void RaisePeerError(const std::string& message) {
  throw data::EDatabaseError(message);
}

}  // namespace korrilat
