// Replacing an installed program file with a new build of it, as the update
// program does for a service's program: never a moment in which a broken or
// half-written program could be started.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Writes data to a new temporary file in the folder of path, flushes it to
// disk and renames it over path, keeping the old file's permissions (a new
// file is made executable). When path is a symbolic link, the file it points
// to is replaced and the link stays. On failure the old file is untouched,
// the temporary file is removed and *error says why in the system's words.
bool ReplaceProgramFile(std::string_view path, std::string_view data, std::string* error);

}  // namespace platform
