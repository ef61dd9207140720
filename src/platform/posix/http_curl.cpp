#include "platform/posix/http_curl.h"

#include <curl/curl.h>
#include <dlfcn.h>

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

// libcurl and the TLS and name libraries it pulls in are loaded only when a
// fetch is due, which is at most once per 720 hours: linked normally, their
// loading would cost every start of the program about twenty milliseconds.
struct Curl {
  CURLcode (*global_init)(long);
  CURL* (*easy_init)();
  void (*easy_cleanup)(CURL*);
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_perform)(CURL*);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  const char* (*easy_strerror)(CURLcode);
  std::string loadError;
};

template <typename F>
void bind(void* lib, const char* name, F& fn, std::string& error) {
  void* sym = ::dlsym(lib, name);
  if (sym == nullptr && error.empty()) error = std::string("no ") + name + " in libcurl";
  fn = reinterpret_cast<F>(sym);
}

const Curl& curl() {
  static const Curl loaded = [] {
    Curl c{};
    void* lib = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
      const char* why = ::dlerror();
      c.loadError = why != nullptr ? why : "libcurl.so.4 cannot be loaded";
      return c;
    }
    bind(lib, "curl_global_init", c.global_init, c.loadError);
    bind(lib, "curl_easy_init", c.easy_init, c.loadError);
    bind(lib, "curl_easy_cleanup", c.easy_cleanup, c.loadError);
    bind(lib, "curl_easy_setopt", c.easy_setopt, c.loadError);
    bind(lib, "curl_easy_perform", c.easy_perform, c.loadError);
    bind(lib, "curl_easy_getinfo", c.easy_getinfo, c.loadError);
    bind(lib, "curl_easy_strerror", c.easy_strerror, c.loadError);
    if (c.loadError.empty() && c.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      c.loadError = "libcurl cannot start";
    }
    return c;
  }();
  return loaded;
}

struct EasyDeleter {
  void operator()(CURL* c) const { curl().easy_cleanup(c); }
};

}  // namespace

Result<HttpResponse> curlGet(const std::string& url, size_t maxBody) {
  const std::string context = "GET " + url + ": ";
  const Curl& api = curl();
  if (!api.loadError.empty()) {
    return Status::Failure(context + "the HTTP client cannot start: " + api.loadError);
  }
  std::unique_ptr<CURL, EasyDeleter> easy(api.easy_init());
  if (!easy) return Status::Failure(context + "the HTTP client cannot start");
  CURL* c = easy.get();

  Transfer t;
  t.maxBody = maxBody;
  char errorText[CURL_ERROR_SIZE] = {};
  api.easy_setopt(c, CURLOPT_URL, url.c_str());
  api.easy_setopt(c, CURLOPT_HTTPGET, 1L);
  api.easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  api.easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  api.easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  api.easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
  api.easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  api.easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  api.easy_setopt(c, CURLOPT_LOW_SPEED_TIME, kLowSpeedSeconds);
  api.easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  api.easy_setopt(c, CURLOPT_USERAGENT, "tamberlock");
  api.easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
  api.easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  api.easy_setopt(c, CURLOPT_WRITEDATA, &t);
  api.easy_setopt(c, CURLOPT_HEADERFUNCTION, onHeader);
  api.easy_setopt(c, CURLOPT_HEADERDATA, &t);
  // Certificate and host-name checks stay at libcurl's defaults (on).

  const CURLcode code = api.easy_perform(c);
  long status = 0;
  api.easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);

  std::string cause = errorText[0] != '\0' ? std::string(errorText) : api.easy_strerror(code);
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
