#pragma once
// One HTTPS request with libcurl, the server's certificate checked against a given CA: the road a
// browser takes to the service through nginx.

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace deploytest {

// `text` in lower case (ASCII letters only).
inline std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

struct HttpsResult {
  long status = 0;       // 0 when the exchange failed: see error
  long httpVersion = 0;  // CURL_HTTP_VERSION_1_1, CURL_HTTP_VERSION_2_0...
  std::string headers;   // the raw head of the answer, lines included
  std::string body;
  std::string error;
  // The value of the first header of that name (any case), "" when absent.
  std::string Header(const std::string& name) const;
};

// GET `url`, trusting only `caFile`, through no proxy, following no redirect.
HttpsResult HttpsGet(const std::string& url, const std::string& caFile,
                     const std::vector<std::string>& headers = {});

// Whether this libcurl can speak HTTP/2.
bool CurlHasHttp2();

}  // namespace deploytest
