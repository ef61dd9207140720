// Text and error helpers shared by the Windows side of the platform layer:
// UTF-8 <-> UTF-16, Win32 error texts, and the wide path handed to the API.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "base/status.h"

namespace tmbr::win {

std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// The system's text for a Win32 error code, without the trailing line end.
std::string errorText(DWORD code);

// True for the codes that mean "the file, the path or the network path was
// not found".
bool isNotFoundError(DWORD code);

// "op path: text" as a Status, NotFound for the not-found codes.
Status errorStatus(const std::string& op, const std::string& path, DWORD code);

// The path as the wide API wants it. Long absolute paths get the \\?\ form
// so that they work whatever the system's long-path setting is.
std::wstring apiPath(const std::string& path);

// Removes a \\?\ (or \\?\UNC\) prefix that the system handed back.
std::wstring stripVerbatimPrefix(std::wstring path);

}  // namespace tmbr::win
