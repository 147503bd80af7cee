#include "platform/trust_anchors.h"

namespace platform {

// OpenSSL's default paths are the system's store here.
std::vector<std::string> SystemTrustAnchors() { return {}; }

}  // namespace platform
