// The ODBC driver manager's narrow-character interface: unixODBC on Linux,
// odbc32 on Windows. Windows' ODBC headers need the system's types first;
// the system header's macros that would rename the programs' own functions
// (DeleteFile, ReplaceFile, ...) are taken back right after it.
#pragma once

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include "platform/win_macros_off.h"
#endif

#include <sql.h>
#include <sqlext.h>
