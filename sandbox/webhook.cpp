#include "webhook.hpp"

#include <fmt/format.h>

#include <optional>
#include <vector>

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

bool isString(const nlohmann::json& object, const char* key) {
  auto member = object.find(key);
  return member != object.end() && member->is_string();
}

// The title and the text of a message, from either format, a card's facts as "title: value"
// lines; empty when it has neither.
std::vector<std::string> textsOf(const nlohmann::json& body, std::string_view kind) {
  std::vector<std::string> texts;
  if (kind == "connector") {
    for (const char* key : {"title", "text"})
      if (isString(body, key)) texts.push_back(body[key].get<std::string>());
  } else if (kind == "adaptive-card") {
    for (const nlohmann::json& attachment : body["attachments"])
      for (const nlohmann::json& element : attachment["content"]["body"]) {
        if (isString(element, "text")) texts.push_back(element["text"].get<std::string>());
        auto facts = element.find("facts");
        if (facts != element.end() && facts->is_array())
          for (const nlohmann::json& fact : *facts)
            if (isString(fact, "title") && isString(fact, "value"))
              texts.push_back(fact["title"].get<std::string>() + ": " +
                              fact["value"].get<std::string>());
        // A RichTextBlock is one line made of runs.
        auto inlines = element.find("inlines");
        if (inlines == element.end() || !inlines->is_array()) continue;
        std::string line;
        for (const nlohmann::json& run : *inlines)
          if (isString(run, "text")) line += run["text"].get<std::string>();
        texts.push_back(std::move(line));
      }
  }
  return texts;
}

// A message laid out for a person watching the demo: what it is, then its title and text when it
// has them, or else the body as it came.
std::string readable(const WebhookMessage& message) {
  std::string out =
      fmt::format("[webhook] {} {} ({})\n", message.method, message.target, message.kind);
  const nlohmann::json body = nlohmann::json::parse(message.body, nullptr, false);
  const std::vector<std::string> texts = textsOf(body, message.kind);
  for (const std::string& text : texts) out += "  " + text + "\n";
  if (texts.empty() && !message.body.empty()) out += "  " + message.body + "\n";
  return printable(out);
}

// Why `body` is not a valid Adaptive Card envelope, or nothing when it is one.
std::optional<std::string> cardFault(const nlohmann::json& body) {
  if (!isString(body, "type") || body["type"] != "message") return "type is not \"message\"";
  auto attachments = body.find("attachments");
  if (attachments == body.end() || !attachments->is_array() || attachments->empty())
    return "attachments is not a non-empty array";
  for (std::size_t i = 0; i < attachments->size(); ++i) {
    const nlohmann::json& attachment = (*attachments)[i];
    const std::string at = fmt::format("attachment {}: ", i);
    if (!attachment.is_object()) return at + "not an object";
    if (!isString(attachment, "contentType") ||
        attachment["contentType"] != "application/vnd.microsoft.card.adaptive")
      return at + "contentType is not \"application/vnd.microsoft.card.adaptive\"";
    auto content = attachment.find("content");
    if (content == attachment.end() || !content->is_object())
      return at + "content is not an object";
    if (!isString(*content, "type") || (*content)["type"] != "AdaptiveCard")
      return at + "content type is not \"AdaptiveCard\"";
    if (!isString(*content, "version")) return at + "version is not a string";
    auto elements = content->find("body");
    if (elements == content->end() || !elements->is_array()) return at + "body is not an array";
    for (std::size_t k = 0; k < elements->size(); ++k)
      if (!(*elements)[k].is_object() || !isString((*elements)[k], "type"))
        return at + fmt::format("body element {} has no string type", k);
  }
  return std::nullopt;
}

}  // namespace

std::string MessageKind(std::string_view body) {
  const nlohmann::json message = nlohmann::json::parse(body, nullptr, false);
  if (message.is_discarded()) return "invalid: not JSON";
  if (!message.is_object()) return "invalid: not a JSON object";
  // A body that says what it is, or carries attachments, is judged as a card envelope.
  if (message.contains("type") || message.contains("attachments")) {
    std::optional<std::string> fault = cardFault(message);
    return fault ? "invalid: " + *fault : "adaptive-card";
  }
  if (message.contains("title") && !isString(message, "title"))
    return "invalid: title is not a string";
  if (!message.contains("text")) return "invalid: no text";
  if (!isString(message, "text")) return "invalid: text is not a string";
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
