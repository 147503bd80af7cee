// Account names to ids, shared by the POSIX files of this folder only.
#pragma once

#include <sys/types.h>

#include <string_view>

namespace platform {

// The user and primary group ids of an account name; false for an empty or
// unknown name.
bool LookUpAccount(std::string_view name, uid_t* uid, gid_t* gid);

}  // namespace platform
