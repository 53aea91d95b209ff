#pragma once
#include <curl/curl.h>

#include <string>

namespace replicador {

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
  // Runs the transfer; throws Error with the transfer's error text when it fails.
  void Perform();

 private:
  CURL* handle_ = nullptr;
  char error_[CURL_ERROR_SIZE] = {};
};

// Whether the linked libcurl carries a TLS library at all.
bool CurlSuportaTLS();

}  // namespace replicador
