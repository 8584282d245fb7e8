#include "outbound/url.hpp"

#include <curl/curl.h>

#include <memory>

#include "lib/text.hpp"
#include "outbound/client.hpp"

namespace outbound {

namespace {

struct URLDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

std::optional<std::string> part(CURLU* url, CURLUPart which) {
  char* text = nullptr;
  if (curl_url_get(url, which, &text, 0) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string value(text);
  curl_free(text);
  return value;
}

}  // namespace

std::optional<URLParts> ParseURL(std::string_view url) {
  if (url.find('\0') != std::string_view::npos) return std::nullopt;
  std::unique_ptr<CURLU, URLDeleter> handle(curl_url());
  if (!handle) return std::nullopt;
  const std::string text(url);
  if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
      CURLUE_OK)
    return std::nullopt;
  std::optional<std::string> scheme = part(handle.get(), CURLUPART_SCHEME);
  std::optional<std::string> host = part(handle.get(), CURLUPART_HOST);
  if (!scheme || !host || host->empty()) return std::nullopt;
  return URLParts{lib::ToLower(*scheme), std::move(*host),
                  part(handle.get(), CURLUPART_PORT).value_or("")};
}

std::string Origin(const URLParts& parts) {
  std::string origin = parts.scheme + "://" + parts.host;
  if (!parts.port.empty()) origin += ":" + parts.port;
  return origin;
}

std::string Origin(std::string_view url) {
  const std::optional<URLParts> parts = ParseURL(url);
  return parts ? Origin(*parts) : std::string();
}

}  // namespace outbound
