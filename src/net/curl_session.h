#pragma once
#include <curl/curl.h>

#include <string>

#include "common/error.h"

namespace replicador {

// libcurl's functions, from the library loaded on first use. Linked, it would bring some thirty
// libraries (TLS, Kerberos, LDAP, SSH...) into every process at start-up, about 14 ms of each
// replicador-cli run, although only the error mail and the master server use it.
struct CurlApi {
  CURLcode (*global_init)(long flags);
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL* handle, CURLoption option, ...);
  CURLcode (*easy_perform)(CURL* handle);
  void (*easy_cleanup)(CURL* handle);
  const char* (*easy_strerror)(CURLcode code);
  curl_version_info_data* (*version_info)(CURLversion stamp);
  curl_slist* (*slist_append)(curl_slist* list, const char* line);
  void (*slist_free_all)(curl_slist* list);
  curl_mime* (*mime_init)(CURL* handle);
  void (*mime_free)(curl_mime* mime);
  curl_mimepart* (*mime_addpart)(curl_mime* mime);
  CURLcode (*mime_data)(curl_mimepart* part, const char* data, size_t size);
  CURLcode (*mime_filedata)(curl_mimepart* part, const char* filename);
  CURLcode (*mime_type)(curl_mimepart* part, const char* mimetype);
  CURLcode (*mime_encoder)(curl_mimepart* part, const char* encoding);
  CURLcode (*mime_headers)(curl_mimepart* part, curl_slist* headers, int take_ownership);
};

// The loaded and initialised library; throws Error when it cannot be loaded.
const CurlApi& Curl();

// A failed transfer: the transfer's own text, and its code for callers that explain it.
class CurlError : public Error {
 public:
  CurlError(const std::string& message, CURLcode code) : Error(message), code_(code) {}
  CURLcode code() const { return code_; }

 private:
  CURLcode code_;
};

// One libcurl easy handle with an error buffer, so that a failed transfer is reported with the
// transfer's own text ("Failed to connect to ... : Connection refused") instead of the generic
// text of its code. The process-wide libcurl initialisation happens once, on first use.
class CurlSession {
 public:
  CurlSession();
  ~CurlSession();
  CurlSession(const CurlSession&) = delete;
  CurlSession& operator=(const CurlSession&) = delete;

  CURL* handle() const { return handle_; }
  // Runs the transfer; throws CurlError with the transfer's error text when it fails.
  void Perform();

 private:
  CURL* handle_ = nullptr;
  char error_[CURL_ERROR_SIZE] = {};
};

// Whether the linked libcurl carries a TLS library at all.
bool CurlSuportaTLS();

}  // namespace replicador
