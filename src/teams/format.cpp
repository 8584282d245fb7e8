/*
 * Picks the Teams message shape. A non-empty setting is returned as given, without any check.
 * Otherwise the URL is parsed, and the Adaptive Card is chosen when its host, after lowering its
 * case and dropping one final dot, ends in one of three suffixes.
 */
#include "teams/format.hpp"

#include <optional>
#include <string>

#include "lib/text.hpp"
#include "outbound/url.hpp"

namespace {

bool isWorkflowsHost(std::string host) {
  // Only one final dot is dropped, so a host ending in ".logic.azure.com.." still reads as some
  // other host.
  if (host.ends_with('.')) host.pop_back();
  host = lib::ToLower(host);
  for (std::string_view suffix : {".logic.azure.com", ".powerautomate.com", ".powerplatform.com"})
    if (host.ends_with(suffix)) return true;
  return false;
}

}  // namespace

std::string_view TeamsFormatFor(std::string_view setting, std::string_view url) {
  if (!setting.empty()) return setting;
  const std::optional<outbound::URLParts> parts = outbound::ParseURL(url);
  return parts && isWorkflowsHost(parts->host) ? "adaptive-card" : "connector";
}
