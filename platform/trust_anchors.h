// The certificate authorities the system trusts, for the TLS client's store.
// On Linux that store is OpenSSL's own default paths (Debian's
// ca-certificates), which OpenSSL reads itself, so the list here is empty;
// on Windows it is the machine's "ROOT" certificate store, which OpenSSL does
// not know of.
#pragma once

#include <string>
#include <vector>

namespace platform {

// Each authority's certificate in DER form.
std::vector<std::string> SystemTrustAnchors();

}  // namespace platform
