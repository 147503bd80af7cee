/*
 * Turns an account name into its user and primary group ids by looking it up in the system user
 * database with the reentrant getpwnam_r.
 */
#include "platform/posix_account.h"

#include <pwd.h>

#include <string>
#include <vector>

namespace platform {

bool LookUpAccount(std::string_view name, uid_t* uid, gid_t* gid) {
  if (name.empty()) return false;
  const std::string account(name);
  // The entry's strings must fit this fixed 16 KiB buffer. If they do not, getpwnam_r fails and
  // the name is reported as unknown.
  std::vector<char> buffer(16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (::getpwnam_r(account.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr) {
    return false;
  }
  *uid = found->pw_uid;
  *gid = found->pw_gid;
  return true;
}

}  // namespace platform
