/*
 * Loads libcurl at run time and wraps one easy handle per session. The first successful call to
 * Curl() opens the library, fills the function table and initialises it; later calls share that
 * table. A session reports a failed transfer as an exception with the most specific text
 * available.
 */
#include "net/curl_session.h"

#include <dlfcn.h>

#include "common/error.h"

namespace replicador {
namespace {

const char kFalhaCurl[] = "Não foi possível iniciar a biblioteca de rede (libcurl)";

// The table member's own pointer type selects the cast, so its signature must match libcurl's; a
// missing symbol throws with its name.
template <class Function>
void Resolve(void* library, const char* name, Function*& function) {
  function = reinterpret_cast<Function*>(dlsym(library, name));
  if (!function) throw Error(std::string(kFalhaCurl) + ": " + name);
}

CurlApi Load() {
  // The library stays loaded for the life of the process.
  void* library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (!library) throw Error(std::string(kFalhaCurl) + ": " + dlerror());
  CurlApi api{};
  Resolve(library, "curl_global_init", api.global_init);
  Resolve(library, "curl_easy_init", api.easy_init);
  Resolve(library, "curl_easy_setopt", api.easy_setopt);
  Resolve(library, "curl_easy_perform", api.easy_perform);
  Resolve(library, "curl_easy_cleanup", api.easy_cleanup);
  Resolve(library, "curl_easy_strerror", api.easy_strerror);
  Resolve(library, "curl_version_info", api.version_info);
  Resolve(library, "curl_slist_append", api.slist_append);
  Resolve(library, "curl_slist_free_all", api.slist_free_all);
  Resolve(library, "curl_mime_init", api.mime_init);
  Resolve(library, "curl_mime_free", api.mime_free);
  Resolve(library, "curl_mime_addpart", api.mime_addpart);
  Resolve(library, "curl_mime_data", api.mime_data);
  Resolve(library, "curl_mime_filedata", api.mime_filedata);
  Resolve(library, "curl_mime_type", api.mime_type);
  Resolve(library, "curl_mime_encoder", api.mime_encoder);
  Resolve(library, "curl_mime_headers", api.mime_headers);
  // Runs last, so a library that lacks one of the functions is rejected before it is initialised.
  if (api.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw Error(kFalhaCurl);
  return api;
}

}  // namespace

const CurlApi& Curl() {
  // A failed load is tried again by the next caller (a static's initialiser that throws is).
  static const CurlApi api = Load();
  return api;
}

CurlSession::CurlSession() {
  handle_ = Curl().easy_init();
  if (!handle_) throw Error(kFalhaCurl);
  // libcurl keeps this address and writes to it during transfers, so the buffer must stay in place
  // as long as the handle is used.
  Curl().easy_setopt(handle_, CURLOPT_ERRORBUFFER, error_);
  // Worker threads must not receive SIGALRM/SIGPIPE from name resolution or dead peers.
  Curl().easy_setopt(handle_, CURLOPT_NOSIGNAL, 1L);
}

CurlSession::~CurlSession() { Curl().easy_cleanup(handle_); }

void CurlSession::Perform() {
  // Cleared first because libcurl may fail without writing a text; the empty buffer then selects
  // the generic text of the code instead of a stale message.
  error_[0] = '\0';
  const CURLcode code = Curl().easy_perform(handle_);
  if (code == CURLE_OK) return;
  throw CurlError(error_[0] ? std::string(error_) : std::string(Curl().easy_strerror(code)), code);
}

bool CurlSuportaTLS() {
  const curl_version_info_data* info = Curl().version_info(CURLVERSION_NOW);
  return info && (info->features & CURL_VERSION_SSL) != 0;
}

}  // namespace replicador
