#pragma once
// The proxies of outbound requests, from the environment. libcurl matches the hosts itself
// (CURLOPT_PROXY, CURLOPT_NOPROXY); this only reads the variables and writes the list it takes.

#include <string>
#include <string_view>

namespace outbound {

struct ProxyEnvironment {
  std::string httpProxy;   // for http URLs
  std::string httpsProxy;  // for https URLs
  std::string noProxy;  // comma-separated hosts, domains, addresses or networks to reach directly
};

// HTTP_PROXY, HTTPS_PROXY and NO_PROXY, each in upper case if set and not empty, else in lower
// case.
ProxyEnvironment ReadProxyEnvironment();

// The proxy of URLs of `scheme` (lower case), "" for none.
const std::string& ProxyForScheme(const ProxyEnvironment& environment, std::string_view scheme);

// NO_PROXY as CURLOPT_NOPROXY takes it, with loopback hosts (localhost, 127.0.0.0/8, ::1) always
// reached directly. libcurl matches a host, its subdomains (".example.com" and "example.com"
// alike), an IPv4 address or network ("10.0.0.0/8"), and "*" for every host only when it stands
// alone: an entry "*" anywhere makes the list "*", and "*.example.com" is given as
// ".example.com".
std::string NoProxyList(std::string_view noProxy);

}  // namespace outbound
