#include "app/peers/PeerStore.h"
#include "platform/data/DBCommon.h"

void RaisePeerError(const std::string& message) {
  throw EDatabaseError(message);
}
