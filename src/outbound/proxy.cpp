#include "outbound/proxy.hpp"

#include <arpa/inet.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "outbound/url.hpp"

namespace outbound {

namespace {

std::string env(const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return {};
}

std::string lowerCase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::string_view unbracketed(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    return host.substr(1, host.size() - 2);
  return host;
}

// An IPv4 address as 16 bytes (IPv4-mapped), so that both families compare alike.
struct Address {
  std::array<unsigned char, 16> bytes{};
  bool v4 = false;
};

std::optional<Address> parseAddress(std::string_view text) {
  const std::string s(unbracketed(text));
  Address address;
  in_addr v4{};
  if (inet_pton(AF_INET, s.c_str(), &v4) == 1) {
    address.v4 = true;
    address.bytes[10] = address.bytes[11] = 0xff;
    std::memcpy(address.bytes.data() + 12, &v4, 4);
    return address;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, s.c_str(), &v6) == 1) {
    std::memcpy(address.bytes.data(), &v6, 16);
    address.v4 = std::memcmp(address.bytes.data(), "\0\0\0\0\0\0\0\0\0\0\xff\xff", 12) == 0;
    return address;
  }
  return std::nullopt;
}

bool sameNetwork(const Address& a, const Address& b, int bits) {
  for (int i = 0; i < 16 && bits > 0; ++i, bits -= 8) {
    const unsigned mask = bits >= 8 ? 0xffu : (0xffu << (8 - bits)) & 0xffu;
    if ((a.bytes[i] & mask) != (b.bytes[i] & mask)) return false;
  }
  return true;
}

// Splits "host:port", "[v6]:port" and "net/bits:port" (a bare IPv6 address has no port).
void splitPort(std::string_view entry, std::string_view& host, std::string_view& port) {
  host = entry;
  port = {};
  if (!entry.empty() && entry.front() == '[') {
    std::size_t close = entry.find(']');
    if (close == std::string_view::npos) return;
    host = entry.substr(0, close + 1);
    if (close + 1 < entry.size() && entry[close + 1] == ':') port = entry.substr(close + 2);
    return;
  }
  std::size_t colon = entry.rfind(':');
  if (colon != std::string_view::npos && entry.find(':') == colon) {
    host = entry.substr(0, colon);
    port = entry.substr(colon + 1);
  }
}

bool entryMatches(std::string_view entry, std::string_view host, std::string_view port,
                  const std::optional<Address>& address) {
  std::string_view entryHost, entryPort;
  splitPort(entry, entryHost, entryPort);
  if (!entryPort.empty() && entryPort != port) return false;

  if (std::size_t slash = entryHost.find('/'); slash != std::string_view::npos) {
    std::optional<Address> network = parseAddress(entryHost.substr(0, slash));
    const std::string bitsText(entryHost.substr(slash + 1));
    char* end = nullptr;
    long bits = std::strtol(bitsText.c_str(), &end, 10);
    if (!network || !address || bitsText.empty() || *end != '\0' || bits < 0) return false;
    if (network->v4) bits += 96;
    return bits <= 128 && network->v4 == address->v4 &&
           sameNetwork(*network, *address, static_cast<int>(bits));
  }
  if (std::optional<Address> entryAddress = parseAddress(entryHost))
    return address && entryAddress->bytes == address->bytes;

  if (entryHost.substr(0, 2) == "*.") entryHost.remove_prefix(2);
  if (!entryHost.empty() && entryHost.front() == '.') entryHost.remove_prefix(1);
  if (entryHost.empty()) return false;
  if (host == entryHost) return true;
  return host.size() > entryHost.size() && host.ends_with(entryHost) &&
         host[host.size() - entryHost.size() - 1] == '.';
}

std::string_view defaultPort(std::string_view scheme) {
  return scheme == "https" ? "443" : "80";
}

}  // namespace

ProxyEnvironment ReadProxyEnvironment() {
  return ProxyEnvironment{env("HTTP_PROXY", "http_proxy"), env("HTTPS_PROXY", "https_proxy"),
                          env("NO_PROXY", "no_proxy")};
}

bool IsLoopbackHost(std::string_view host) {
  std::string name = lowerCase(host);
  if (!name.empty() && name.back() == '.') name.pop_back();
  if (name == "localhost") return true;
  std::optional<Address> address = parseAddress(name);
  if (!address) return false;
  if (address->v4) return address->bytes[12] == 127;
  static const std::array<unsigned char, 16> v6Loopback{0, 0, 0, 0, 0, 0, 0, 0,
                                                        0, 0, 0, 0, 0, 0, 0, 1};
  return address->bytes == v6Loopback;
}

std::string ProxyFor(std::string_view url, const ProxyEnvironment& environment) {
  std::optional<URLParts> parts = ParseURL(url);
  if (!parts) return {};
  const std::string& proxy = parts->scheme == "https"  ? environment.httpsProxy
                             : parts->scheme == "http" ? environment.httpProxy
                                                       : std::string();
  if (proxy.empty() || IsLoopbackHost(parts->host)) return {};

  std::string host = lowerCase(parts->host);
  if (!host.empty() && host.back() == '.') host.pop_back();
  const std::string_view port = parts->port.empty() ? defaultPort(parts->scheme) : parts->port;
  const std::optional<Address> address = parseAddress(host);

  std::string_view list = environment.noProxy;
  while (!list.empty()) {
    std::size_t comma = list.find(',');
    const std::string entry = lowerCase(trim(list.substr(0, comma)));
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    if (entry.empty()) continue;
    if (entry == "*") return {};
    if (entryMatches(entry, host, port, address)) return {};
  }
  return proxy;
}

}  // namespace outbound
