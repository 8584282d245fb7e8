#include "metrics/address.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>

namespace metrics {
namespace {

constexpr std::size_t kMaxPortDigits = 5;
constexpr unsigned kMaxPort = 65535;
constexpr const char* kNoPort =
    "le port manque : la valeur attendue est hôte:port, par exemple 127.0.0.1:9464";

AddressSetting invalid(std::string why) {
  return {std::nullopt, std::move(why)};
}

bool isIPv4(const std::string& text) {
  in_addr out{};
  return ::inet_pton(AF_INET, text.c_str(), &out) == 1;
}

bool isIPv6(const std::string& text) {
  in6_addr out{};
  return ::inet_pton(AF_INET6, text.c_str(), &out) == 1;
}

bool isLocalhost(std::string_view host) {
  constexpr std::string_view kName = "localhost";
  return std::equal(host.begin(), host.end(), kName.begin(), kName.end(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == b;
  });
}

std::optional<unsigned short> parsePort(std::string_view text) {
  if (text.empty() || text.size() > kMaxPortDigits) return std::nullopt;
  unsigned port = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + static_cast<unsigned>(c - '0');
  }
  if (port == 0 || port > kMaxPort) return std::nullopt;
  return static_cast<unsigned short>(port);
}

}  // namespace

AddressSetting ParseListenAddress(std::string_view value) {
  if (value.empty()) return {};
  if (std::any_of(value.begin(), value.end(), [](char c) { return c <= ' ' || c > '~'; }))
    return invalid("la valeur contient un blanc ou un caractère hors de l'ASCII visible");
  std::string host;
  std::string_view rest;  // what follows the host: ":port"
  if (value.front() == '[') {
    std::size_t close = value.find(']');
    if (close == std::string_view::npos)
      return invalid("le crochet fermant manque après l'adresse IPv6");
    host = std::string(value.substr(1, close - 1));
    rest = value.substr(close + 1);
    if (!isIPv6(host)) return invalid("l'adresse entre crochets n'est pas une adresse IPv6");
  } else {
    std::size_t colon = value.rfind(':');
    if (colon == std::string_view::npos) return invalid(kNoPort);
    host = std::string(value.substr(0, colon));
    rest = value.substr(colon);
    if (host.empty())
      return invalid("l'adresse manque avant le port (0.0.0.0 pour toutes les adresses)");
    if (isIPv6(host))
      return invalid("une adresse IPv6 s'écrit entre crochets, par exemple [::1]:9464");
    if (isLocalhost(host)) {
      host = "127.0.0.1";
    } else if (!isIPv4(host)) {
      return invalid("l'hôte doit être une adresse IP ou localhost");
    }
  }
  if (rest.empty() || rest.front() != ':') return invalid(kNoPort);
  std::optional<unsigned short> port = parsePort(rest.substr(1));
  if (!port) return invalid("le port doit être un nombre de 1 à 65535");
  return {ListenAddress{std::move(host), *port}, ""};
}

}  // namespace metrics
