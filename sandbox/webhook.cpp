#include "webhook.hpp"

#include <fmt/format.h>

namespace sandbox {

namespace {

WebhookMessage messageOf(const Request& request) {
  WebhookMessage message;
  message.method = std::string(request.method_string());
  message.target = std::string(request.target());
  for (const auto& field : request) {
    std::string name(field.name_string());
    std::string value(field.value());
    if (message.headers.contains(name)) {
      message.headers[name] = message.headers[name].get<std::string>() + ", " + value;
    } else {
      message.headers[name] = value;
    }
  }
  message.body = request.body();
  message.kind = MessageKind(message.body);
  return message;
}

// Outside text bound for a terminal: control characters other than line feed and tab are
// shown as \xNN, so that a message cannot drive the terminal with escape sequences.
std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte < 0x20 && c != '\n' && c != '\t') || byte == 0x7F) {
      out += fmt::format("\\x{:02x}", byte);
    } else {
      out += c;
    }
  }
  return out;
}

// A message laid out for a person watching the demo: its title and text when it has them.
std::string readable(const WebhookMessage& message) {
  std::string out = fmt::format("[webhook] {} {}\n", message.method, message.target);
  nlohmann::json body = nlohmann::json::parse(message.body, nullptr, false);
  if (body.is_object() && body.contains("title") && body["title"].is_string() &&
      body.contains("text") && body["text"].is_string()) {
    out += fmt::format("  {}\n  {}\n", body["title"].get<std::string>(),
                       body["text"].get<std::string>());
  } else if (!message.body.empty()) {
    out += "  " + message.body + "\n";
  }
  return printable(out);
}

}  // namespace

std::string MessageKind(std::string_view /*body*/) {
  return "connector";
}

WebhookAnswer HandleWebhook(Org& org, const Request& request) {
  WebhookMessage message = messageOf(request);
  std::string printed = readable(message);
  WebhookBehaviour behaviour;
  bool redirect = false;
  org.With([&](OrgData& data) {
    data.messages.push_back(std::move(message));
    behaviour = data.webhook;
    if (behaviour.redirect != 0 &&
        (behaviour.redirectCount < 0 || data.redirectsServed < behaviour.redirectCount)) {
      ++data.redirectsServed;
      redirect = true;
    }
  });
  org.Print(printed);
  WebhookAnswer answer{MakeResponse(request, static_cast<http::status>(behaviour.status),
                                    "text/plain; charset=utf-8", behaviour.body),
                       std::chrono::milliseconds(behaviour.delayMs)};
  if (redirect) {
    answer.response = MakeResponse(request, static_cast<http::status>(behaviour.redirect), {}, {});
    if (!behaviour.location.empty()) answer.response.set(http::field::location, behaviour.location);
  }
  return answer;
}

}  // namespace sandbox
