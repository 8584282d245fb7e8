#pragma once
// Choosing the proxy of an outbound request from the environment.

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

// The proxy to reach `url` through, or "" for a direct connection: always direct for loopback
// hosts (localhost, 127.0.0.0/8, ::1) and for those NO_PROXY names. A NO_PROXY entry is "*" (every
// host), a host or domain ("example.com" and ".example.com" both match example.com and its
// subdomains), an IP address or a CIDR network, each optionally with ":port".
std::string ProxyFor(std::string_view url, const ProxyEnvironment& environment);

// True for localhost, 127.0.0.0/8 and ::1 (an IPv6 address with or without brackets).
bool IsLoopbackHost(std::string_view host);

}  // namespace outbound
