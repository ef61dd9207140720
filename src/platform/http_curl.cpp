#include "platform/http_curl.h"

#include <curl/curl.h>

#include <cstring>
#include <memory>

namespace tmbr {
namespace {

// A stalled transfer (less than one byte per second for this long) is given up;
// there is no limit on the whole request beyond that.
constexpr long kConnectTimeoutMs = 10000;
constexpr long kLowSpeedSeconds = 30;
constexpr long kMaxRedirects = 10;

struct Transfer {
  std::string body;
  size_t maxBody = 0;
  bool tooLong = false;
  // True while the header block of the latest answer is complete; a new
  // status line (the answer after a redirect) starts a new block.
  bool headersDone = false;
};

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (t->body.size() + n > t->maxBody) {
    t->tooLong = true;
    return 0;  // makes libcurl stop with a write error
  }
  t->body.append(data, n);
  return n;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  const std::string_view line(data, n);
  if (line.rfind("HTTP/", 0) == 0) {
    t->headersDone = false;
  } else if (line == "\r\n" || line == "\n") {
    t->headersDone = true;
  }
  return n;
}

// Failures that can happen while a body is being read, after its answer's
// status has arrived.
bool isBodyFailure(CURLcode code) {
  switch (code) {
    case CURLE_WRITE_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_BAD_CONTENT_ENCODING:
      return true;
    default:
      return false;
  }
}

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

bool initialiseOnce() {
  static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ok;
}

}  // namespace

Result<HttpResponse> curlGet(const std::string& url, size_t maxBody) {
  const std::string context = "GET " + url + ": ";
  if (!initialiseOnce()) return Status::Failure(context + "the HTTP client cannot start");
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return Status::Failure(context + "the HTTP client cannot start");
  CURL* c = easy.get();

  Transfer t;
  t.maxBody = maxBody;
  char errorText[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, kLowSpeedSeconds);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "tamberlock");
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  // Certificate and host-name checks stay at libcurl's defaults (on).

  const CURLcode code = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);

  std::string cause = errorText[0] != '\0' ? std::string(errorText) : curl_easy_strerror(code);
  if (code != CURLE_OK && !(t.headersDone && status != 0 && isBodyFailure(code))) {
    return Status::Failure(context + cause);
  }
  HttpResponse r;
  r.status = static_cast<int>(status);
  r.body = std::move(t.body);
  if (t.tooLong) {
    r.bodyError = context + "the body is longer than " + std::to_string(maxBody) + " bytes";
  } else if (code != CURLE_OK) {
    r.bodyError = context + cause;
  }
  return r;
}

}  // namespace tmbr
