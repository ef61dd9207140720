// HTTP GET through libcurl, for the POSIX host.
#pragma once

#include <string>

#include "platform/platform.h"

namespace tmbr {

Result<HttpResponse> curlGet(const std::string& url, size_t maxBody);

}  // namespace tmbr
