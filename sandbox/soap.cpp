#include "soap.hpp"

#include <fmt/format.h>
#include <openssl/rand.h>

#include <array>
#include <stdexcept>
#include <vector>

#include "xml.hpp"

namespace sandbox {

namespace {

constexpr const char* kEnvelopeStart =
    R"(<?xml version="1.0" encoding="UTF-8"?><soapenv:Envelope )"
    R"(xmlns:soapenv="http://schemas.xmlsoap.org/soap/envelope/" )";

std::string fault(std::string_view namespaces, std::string_view code, std::string_view text,
                  std::string_view detail) {
  return fmt::format(
      "{}{}><soapenv:Body><soapenv:Fault><faultcode>{}</faultcode><faultstring>{}</faultstring>"
      "{}</soapenv:Fault></soapenv:Body></soapenv:Envelope>",
      kEnvelopeStart, namespaces, code, xml::Escape(text), detail);
}

}  // namespace

std::optional<LoginRequest> ParseLogin(std::string_view envelope) {
  xml::Scanner scanner(envelope);
  std::vector<std::string> open;  // local names of the elements around the scanner
  LoginRequest login;
  bool haveUser = false, havePassword = false;
  std::string* capture = nullptr;
  for (;;) {
    xml::Token token = scanner.Next();
    switch (token.kind) {
      case xml::TokenKind::Error:
        return std::nullopt;
      case xml::TokenKind::Done:
        if (!open.empty() || !haveUser || !havePassword) return std::nullopt;
        return login;
      case xml::TokenKind::Text:
        if (capture != nullptr) *capture += token.text;
        break;
      case xml::TokenKind::Start: {
        if (capture != nullptr) return std::nullopt;  // markup inside a value
        const std::string parent = open.empty() ? "" : open.back();
        std::string* target = nullptr;
        if (parent == "login" && token.name == "username") {
          target = &login.username;
          haveUser = true;
        } else if (parent == "login" && token.name == "password") {
          target = &login.password;
          havePassword = true;
        } else if (parent == "CallOptions" && token.name == "client") {
          target = &login.client;
        }
        if (target != nullptr) target->clear();
        if (!token.selfClosing) {
          open.emplace_back(token.name);
          capture = target;
        }
        break;
      }
      case xml::TokenKind::End:
        if (open.empty() || open.back() != token.name) return std::nullopt;
        open.pop_back();
        capture = nullptr;
        break;
    }
  }
}

std::string LoginResponseXML(const LoginAnswer& a) {
  const std::string user = xml::Escape(a.username);
  const std::string base = xml::Escape(a.baseURL);
  const std::string version = xml::Escape(a.apiVersion);
  return fmt::format(
      "{}xmlns=\"urn:partner.soap.sforce.com\" "
      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><soapenv:Body><loginResponse>"
      "<result>"
      "<metadataServerUrl>{base}/services/Soap/m/{version}/{org}</metadataServerUrl>"
      "<passwordExpired>false</passwordExpired>"
      "<sandbox>true</sandbox>"
      "<serverUrl>{base}/services/Soap/u/{version}/{org}</serverUrl>"
      "<sessionId>{session}</sessionId>"
      "<userId>005000000000001AAA</userId>"
      "<userInfo>"
      "<accessibilityMode>false</accessibilityMode>"
      "<chatterExternal>false</chatterExternal>"
      "<currencySymbol>€</currencySymbol>"
      "<orgAttachmentFileSizeLimit>5242880</orgAttachmentFileSizeLimit>"
      "<orgDefaultCurrencyIsoCode>EUR</orgDefaultCurrencyIsoCode>"
      "<orgDefaultCurrencyLocale>fr_FR</orgDefaultCurrencyLocale>"
      "<orgDisallowHtmlAttachments>false</orgDisallowHtmlAttachments>"
      "<orgHasPersonAccounts>false</orgHasPersonAccounts>"
      "<organizationId>{org}</organizationId>"
      "<organizationMultiCurrency>false</organizationMultiCurrency>"
      "<organizationName>Kandomire (bac à sable)</organizationName>"
      "<profileId>00e000000000001AAA</profileId>"
      "<roleId xsi:nil=\"true\"/>"
      "<sessionSecondsValid>7200</sessionSecondsValid>"
      "<userDefaultCurrencyIsoCode xsi:nil=\"true\"/>"
      "<userEmail>{user}</userEmail>"
      "<userFullName>Utilisateur de démonstration</userFullName>"
      "<userId>005000000000001AAA</userId>"
      "<userLanguage>fr</userLanguage>"
      "<userLocale>fr_FR</userLocale>"
      "<userName>{user}</userName>"
      "<userTimeZone>Europe/Paris</userTimeZone>"
      "<userType>Standard</userType>"
      "<userUiSkin>Theme3</userUiSkin>"
      "</userInfo>"
      "</result></loginResponse></soapenv:Body></soapenv:Envelope>",
      kEnvelopeStart, fmt::arg("base", base), fmt::arg("version", version), fmt::arg("org", kOrgID),
      fmt::arg("session", xml::Escape(a.sessionID)), fmt::arg("user", user));
}

std::string LoginFaultXML() {
  constexpr std::string_view message =
      "Invalid username, password, security token; or user locked out.";
  return fault(
      "xmlns:sf=\"urn:fault.partner.soap.sforce.com\" "
      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"",
      "sf:INVALID_LOGIN", fmt::format("INVALID_LOGIN: {}", message),
      fmt::format("<detail><sf:LoginFault xsi:type=\"sf:LoginFault\">"
                  "<sf:exceptionCode>INVALID_LOGIN</sf:exceptionCode>"
                  "<sf:exceptionMessage>{}</sf:exceptionMessage>"
                  "</sf:LoginFault></detail>",
                  message));
}

std::string MalformedRequestFaultXML() {
  return fault("", "soapenv:Client", "Element {urn:partner.soap.sforce.com}login expected", "");
}

std::string NewSessionID() {
  std::array<unsigned char, 32> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    throw std::runtime_error("no random bytes for a session id");
  }
  std::string id = std::string(kOrgID) + "!";
  for (unsigned char b : bytes) id += fmt::format("{:02x}", b);
  return id;
}

}  // namespace sandbox
