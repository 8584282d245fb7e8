#include "outbound/proxy.hpp"

#include <cstdlib>

#include "lib/text.hpp"

namespace outbound {

namespace {

std::string env(const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return {};
}

}  // namespace

ProxyEnvironment ReadProxyEnvironment() {
  return ProxyEnvironment{env("HTTP_PROXY", "http_proxy"), env("HTTPS_PROXY", "https_proxy"),
                          env("NO_PROXY", "no_proxy")};
}

const std::string& ProxyForScheme(const ProxyEnvironment& environment, std::string_view scheme) {
  static const std::string none;
  return scheme == "https"  ? environment.httpsProxy
         : scheme == "http" ? environment.httpProxy
                            : none;
}

std::string NoProxyList(std::string_view noProxy) {
  std::string list;
  while (!noProxy.empty()) {
    const std::size_t comma = noProxy.find(',');
    std::string_view entry = lib::Trim(noProxy.substr(0, comma));
    noProxy = comma == std::string_view::npos ? std::string_view() : noProxy.substr(comma + 1);
    if (entry.empty()) continue;
    if (entry == "*") return "*";
    if (entry.starts_with("*.")) entry.remove_prefix(1);
    list.append(entry).push_back(',');
  }
  return list + "localhost,127.0.0.0/8,::1";
}

}  // namespace outbound
