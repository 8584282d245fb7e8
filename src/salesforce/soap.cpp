#include "salesforce/soap.hpp"

#include <cstring>

#include <pugixml.hpp>

namespace salesforce::soap {

namespace {

// The element's local name, whatever namespace prefix the answer chose.
std::string_view localName(const pugi::xml_node& node) {
  std::string_view name = node.name();
  std::size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

pugi::xml_node child(const pugi::xml_node& parent, std::string_view name) {
  for (pugi::xml_node node = parent.first_child(); node; node = node.next_sibling())
    if (node.type() == pugi::node_element && localName(node) == name) return node;
  return {};
}

}  // namespace

std::string EscapeXML(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string LoginEnvelope(std::string_view clientID, std::string_view user,
                          std::string_view password) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
      "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "xmlns:urn=\"urn:partner.soap.sforce.com\">"
      "<soapenv:Header><urn:CallOptions><urn:client>";
  out += EscapeXML(clientID);
  out += "</urn:client></urn:CallOptions></soapenv:Header><soapenv:Body><urn:login><urn:username>";
  out += EscapeXML(user);
  out += "</urn:username><urn:password>";
  out += EscapeXML(password);
  out += "</urn:password></urn:login></soapenv:Body></soapenv:Envelope>";
  return out;
}

std::optional<LoginAnswer> ReadLoginAnswer(std::string_view body) {
  pugi::xml_document document;
  if (!document.load_buffer(body.data(), body.size(), pugi::parse_default, pugi::encoding_utf8))
    return std::nullopt;
  pugi::xml_node envelope = document.document_element();
  if (localName(envelope) != "Envelope") return std::nullopt;
  pugi::xml_node result = child(child(child(envelope, "Body"), "loginResponse"), "result");
  LoginAnswer answer{child(result, "sessionId").text().get(),
                     child(result, "serverUrl").text().get()};
  if (answer.sessionID.empty() || answer.serverURL.empty()) return std::nullopt;
  return answer;
}

bool IsInvalidLogin(std::string_view body) {
  pugi::xml_document document;
  if (!document.load_buffer(body.data(), body.size(), pugi::parse_default, pugi::encoding_utf8))
    return false;
  pugi::xml_node envelope = document.document_element();
  if (localName(envelope) != "Envelope") return false;
  std::string_view code = child(child(child(envelope, "Body"), "Fault"), "faultcode").text().get();
  const std::size_t colon = code.rfind(':');
  if (colon != std::string_view::npos) code.remove_prefix(colon + 1);
  return code == "INVALID_LOGIN";
}

}  // namespace salesforce::soap
