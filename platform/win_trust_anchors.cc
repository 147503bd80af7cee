// The machine's "ROOT" certificate store through crypt32.
#include "platform/win_common.h"

#include <wincrypt.h>

#include "platform/trust_anchors.h"

namespace platform {

// Collects the encoded bytes of each certificate in the system ROOT store as strings, passing the
// previous context to each enumeration call, which frees it. A store that cannot be opened gives
// an empty list.
std::vector<std::string> SystemTrustAnchors() {
  std::vector<std::string> anchors;
  HCERTSTORE store = CertOpenSystemStoreA(0, "ROOT");
  if (store == nullptr) return anchors;
  for (PCCERT_CONTEXT cert = CertEnumCertificatesInStore(store, nullptr); cert != nullptr;
       cert = CertEnumCertificatesInStore(store, cert)) {
    anchors.emplace_back(reinterpret_cast<const char*>(cert->pbCertEncoded), cert->cbCertEncoded);
  }
  CertCloseStore(store, 0);
  return anchors;
}

}  // namespace platform
