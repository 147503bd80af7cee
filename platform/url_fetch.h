// A plain GET of an absolute URL through the system's URL fetcher (libcurl
// on Linux, WinINet on Windows), redirects followed.
#pragma once

#include <cstddef>

namespace platform {

// Fetches url into out (capacity bytes at most; a body that does not fit
// fails the fetch) and sets *used to the body's length. False on any failure.
bool FetchUrl(const char* url, char* out, std::size_t capacity, std::size_t* used);

}  // namespace platform
