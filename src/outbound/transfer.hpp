#pragma once
// One request and its answer on a leased curl handle, redirects not followed.

#include <curl/curl.h>

#include <chrono>
#include <string>
#include <vector>

#include "outbound/client.hpp"

namespace outbound {

struct Hop {
  const std::string& method;
  const std::string& url;
  const std::vector<Header>& headers;
  const std::string* body;  // null: no body
  std::chrono::milliseconds timeout;
  std::string proxy;   // "" for a direct connection
  std::string caFile;  // "" for the system's store
  std::string caDir;
};

struct HopResult {
  // Set once the head of a final (non 1xx) answer has been read, even when its body then failed.
  bool answered = false;
  Response response;
  std::string location;  // the absolute target of a redirect, "" when the answer names none
  std::string error;     // empty when the whole answer was read
};

HopResult Transfer(CURL* handle, const Hop& hop);

}  // namespace outbound
