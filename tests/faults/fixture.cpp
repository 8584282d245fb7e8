/*
 * Helpers for the fault suites. ServiceEnv builds the environment that points the service at a
 * sandbox org and a webhook, and Service wraps a started process with byte-offset log marks, so a
 * test reads only what was logged after a given step. Click and Post send a customer's GET or form
 * POST to the local service, and PageOf sorts the answer by its h1 heading.
 */
#include "faults/fixture.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace faultstest {

namespace net = boost::asio;

namespace {

bool holds(const std::string& page, std::string_view heading) {
  // Matches the whole h1 element, so the same words elsewhere on the page do not count.
  return page.find("<h1>" + std::string(heading) + "</h1>") != std::string::npos;
}

}  // namespace

Env ServiceEnv(std::string_view sfURL, std::string_view webhookBase) {
  return {
      {"PATH", "/usr/bin:/bin"},
      {"SALESFORCE_URL", std::string(sfURL)},
      {"SALESFORCE_CLIENT_ID", testsupport::Sandbox::kClientID},
      {"SALESFORCE_USER", testsupport::Sandbox::kUser},
      {"SALESFORCE_PWD", testsupport::Sandbox::kPassword},
      {"SALESFORCE_SECURITY_TOKEN", testsupport::Sandbox::kToken},
      {"TEAMS_URL_NOTIF",
       std::string(webhookBase) + "/webhook/faults/" + kHookSecret + "?token=" + kHookSecret},
  };
}

Service::Service(Env env) : process_(servicetest::StartService(dir_, std::move(env))) {}

bool Service::WaitStarted() const {
  return servicetest::WaitStarted(*process_);
}

bool Service::Running() {
  // A zero timeout just polls; a value from WaitFor means the process has exited, so no value
  // means it still runs.
  return !process_->WaitFor(std::chrono::milliseconds(0)).has_value();
}

bool Service::WaitLogged(std::size_t mark, std::string_view text,
                         std::chrono::milliseconds timeout) const {
  // Eventually reruns this check, reading the whole log again each time, until it holds or the
  // timeout passes.
  return Eventually([&] { return LogSince(mark).find(text) != std::string::npos; }, timeout);
}

testsupport::HttpResult Click(std::string_view id, std::string_view choice,
                              std::chrono::milliseconds timeout) {
  std::string url = kLocal + "/" + std::string(id);
  // An empty choice gives the bare link /id; otherwise the link is /id/choice.
  if (!choice.empty()) url += "/" + std::string(choice);
  return testsupport::Fetch("GET", url, {}, {}, timeout);
}

testsupport::HttpResult Post(std::string_view id, std::string_view form,
                             std::chrono::milliseconds timeout) {
  return testsupport::Fetch("POST", kLocal + "/" + std::string(id),
                            {{"Content-Type", "application/x-www-form-urlencoded"}}, form, timeout);
}

Page PageOf(const testsupport::HttpResult& answer) {
  // Any status other than 200 is NotAPage before the body is read.
  if (answer.status != 200) return Page::NotAPage;
  const std::string& page = answer.body;
  // Headings are tried in this order, and the first one found decides.
  if (holds(page, "Votre avis nous intéresse")) return Page::Form;
  if (holds(page, "Merci pour vos réponses !")) return Page::Saved;
  if (holds(page, "Vos réponses n’ont pas pu être enregistrées")) return Page::NotSaved;
  if (holds(page, "Ce questionnaire a déjà été complété")) return Page::Completed;
  if (holds(page, "Questionnaire indisponible")) return Page::Unavailable;
  return Page::NotAPage;
}

const char* Name(Page page) {
  switch (page) {
    case Page::Form:
      return "Form";
    case Page::Saved:
      return "Saved";
    case Page::NotSaved:
      return "NotSaved";
    case Page::Completed:
      return "Completed";
    case Page::Unavailable:
      return "Unavailable";
    case Page::NotAPage:
      return "NotAPage";
  }
  // Only an integer cast to Page outside the listed enumerators gets here.
  return "?";
}

unsigned short ClosedPort() {
  net::io_context io;
  // Port 0 lets the system choose a free port. The acceptor closes when the function returns,
  // leaving a port with nothing listening on it.
  net::ip::tcp::acceptor acceptor(io, {net::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

}  // namespace faultstest
