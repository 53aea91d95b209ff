#include "net/curl_session.h"

#include <mutex>

#include "common/error.h"

namespace replicador {
namespace {

void IniciarCurl() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
      throw Error("Não foi possível iniciar a biblioteca de rede (libcurl)");
  });
}

}  // namespace

CurlSession::CurlSession() {
  IniciarCurl();
  handle_ = curl_easy_init();
  if (!handle_) throw Error("Não foi possível iniciar a biblioteca de rede (libcurl)");
  curl_easy_setopt(handle_, CURLOPT_ERRORBUFFER, error_);
  // Worker threads must not receive SIGALRM/SIGPIPE from name resolution or dead peers.
  curl_easy_setopt(handle_, CURLOPT_NOSIGNAL, 1L);
}

CurlSession::~CurlSession() { curl_easy_cleanup(handle_); }

void CurlSession::Perform() {
  error_[0] = '\0';
  const CURLcode code = curl_easy_perform(handle_);
  if (code == CURLE_OK) return;
  throw CurlError(error_[0] ? std::string(error_) : std::string(curl_easy_strerror(code)), code);
}

bool CurlSuportaTLS() {
  IniciarCurl();
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  return info && (info->features & CURL_VERSION_SSL) != 0;
}

}  // namespace replicador
