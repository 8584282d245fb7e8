/*
 * Performs one HTTPS GET through libcurl, trusting only the given CA file, and collects the
 * status, HTTP version, raw response head and body into an HttpsResult. The same write callback
 * fills the body and the header text; Header then searches that text line by line. CurlHasHttp2
 * reports whether the linked libcurl could negotiate HTTP/2 at all.
 */
#include "deploy/https_get.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <sstream>

namespace deploytest {

namespace {

size_t append(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  // Returning the full byte count tells curl everything was consumed; returning less would abort
  // the transfer with a write error.
  return size * count;
}

}  // namespace

std::string HttpsResult::Header(const std::string& name) const {
  std::istringstream lines(headers);
  const std::string wanted = lower(name) + ":";
  for (std::string line; std::getline(lines, line);) {
    if (lower(line.substr(0, wanted.size())) != wanted) continue;
    std::string value = line.substr(wanted.size());
    value.erase(0, value.find_first_not_of(' '));
    while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) value.pop_back();
    return value;
  }
  return {};
}

HttpsResult HttpsGet(const std::string& url, const std::string& caFile,
                     const std::vector<std::string>& headers) {
  HttpsResult result;
  CURL* curl = curl_easy_init();
  if (curl == nullptr) {
    result.error = "curl_easy_init failed";
    return result;
  }
  curl_slist* list = nullptr;
  for (const std::string& header : headers) list = curl_slist_append(list, header.c_str());
  char error[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
  // Clearing the CA directory leaves caFile as the only trust source.
  curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  // Asks for HTTP/2 over TLS and falls back to HTTP/1.1 if the server does not agree to it.
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_2TLS);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  // The whole transfer gets 20 seconds.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &result.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, append);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &result.headers);
  CURLcode code = curl_easy_perform(curl);
  if (code == CURLE_OK) {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
    curl_easy_getinfo(curl, CURLINFO_HTTP_VERSION, &result.httpVersion);
  } else {
    // The error buffer holds curl's detailed message when it filled one; otherwise the generic
    // text for the code is used, and status stays 0.
    result.error = *error != '\0' ? error : curl_easy_strerror(code);
  }
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  return result;
}

bool CurlHasHttp2() {
  return (curl_version_info(CURLVERSION_NOW)->features & CURL_VERSION_HTTP2) != 0;
}

}  // namespace deploytest
