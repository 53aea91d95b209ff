#pragma once
#include <curl/curl.h>

#include <string>

#include "common/error.h"

namespace replicador {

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
