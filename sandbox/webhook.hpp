#pragma once
// The Teams incoming webhook: a sink that keeps and prints every message it receives.

#include <chrono>
#include <string>
#include <string_view>

#include "message.hpp"
#include "org.hpp"

namespace sandbox {

struct WebhookAnswer {
  Response response;
  std::chrono::milliseconds delay{0};  // how long to wait before sending it
};

// Any method on /webhook or under /webhook/: the answer set by the behaviour (200 "1" at first).
WebhookAnswer HandleWebhook(Org& org, const Request& request);

// What a received body is as a Teams message (see WebhookMessage::kind).
std::string MessageKind(std::string_view body);

}  // namespace sandbox
