// One HTTP GET with the system's client, WinHTTP.
#pragma once

#include <string>

#include "platform/platform.h"

namespace tmbr::win {

Result<HttpResponse> httpGet(const std::string& url, size_t maxBody);

}  // namespace tmbr::win
