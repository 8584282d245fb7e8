/*
 * Runs the sandbox server as a child process on a loopback port it picks itself, then wraps its
 * admin HTTP API under "/__admin". processOptions builds the command line and environment before
 * the Process member is constructed. The constructor waits for output, reads the base URL from the
 * listening line and takes the port from that URL. Every admin helper goes through AdminCall:
 * Admin, Counters and Messages parse the body whatever the status, while Record and Reset check
 * for 200. The process is stopped both in the destructor and before each failed start throws.
 */
#include "support/sandbox.hpp"

#include <stdexcept>

namespace testsupport {

namespace {

// Everything after this prefix, up to the next line feed, is taken as the base URL.
constexpr std::string_view kListening = "survey-sandbox listening on ";

}  // namespace

// Static, so it can run in the member initializer before process_ exists. Port "0" lets the system
// choose a free port, which is why the constructor must read the port back from the output.
Process::Options Sandbox::processOptions(const Options& options) {
  Process::Options p;
  p.program = SANDBOX_BIN;
  p.args = {"--port", "0", "--address", "127.0.0.1"};
  // An empty seed leaves out the flag altogether rather than passing an empty value.
  if (!options.seed.empty()) p.args.insert(p.args.end(), {"--seed", options.seed});
  if (options.tls) {
    p.args.insert(p.args.end(), {"--tls-cert", options.certFile, "--tls-key", options.keyFile});
  }
  // Caller-supplied arguments come after the built-in ones.
  p.args.insert(p.args.end(), options.extraArgs.begin(), options.extraArgs.end());
  // The sanitizers' settings, if the tests run with any, apply to the sandbox too.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) p.env[name] = value;
  }
  return p;
}

Sandbox::Sandbox(Options options) : process_(processOptions(options)) {
  if (!process_.Started()) throw std::runtime_error("survey-sandbox: " + process_.Error());
  // Waits up to 30 s for the first line feed on stdout, then searches everything printed so far
  // for the listening line.
  if (!process_.WaitForStdout("\n", std::chrono::seconds(30))) {
    process_.Stop();
    throw std::runtime_error("survey-sandbox did not start: " + process_.Stderr());
  }
  std::string out = process_.Stdout();
  size_t at = out.find(kListening);
  size_t end = out.find('\n', at);
  // If the prefix is missing, find('\n', npos) also gives npos, so both cases land here.
  if (at == std::string::npos || end == std::string::npos) {
    process_.Stop();
    throw std::runtime_error("survey-sandbox printed no listening line: " + out +
                             process_.Stderr());
  }
  baseURL_ = out.substr(at + kListening.size(), end - at - kListening.size());
  port_ = static_cast<unsigned short>(std::stoi(baseURL_.substr(baseURL_.rfind(':') + 1)));
}

Sandbox::~Sandbox() {
  process_.Stop();
}

HttpResult Sandbox::AdminCall(std::string_view method, std::string_view path,
                              const nlohmann::json& body) const {
  // A slash is added only when the path lacks one, so "counters" and "/counters" both give
  // BASE/__admin/counters.
  std::string url = baseURL_ + "/__admin" + (path.starts_with("/") ? "" : "/") + std::string(path);
  Headers headers;
  std::string text;
  // A null body sends neither a body nor a Content-Type header.
  if (!body.is_null()) {
    headers.emplace_back("Content-Type", "application/json");
    text = body.dump();
  }
  HttpResult result = Fetch(method, url, headers, text);
  // Status 0 means no HTTP answer came back; HTTP error statuses are returned to the caller
  // untouched.
  if (result.status == 0) throw std::runtime_error("sandbox admin call failed: " + result.error);
  return result;
}

nlohmann::json Sandbox::Admin(std::string_view method, std::string_view path,
                              const nlohmann::json& body) const {
  HttpResult result = AdminCall(method, path, body);
  // With exceptions disabled, a body that is empty or not JSON parses to a discarded value, which
  // is mapped to null.
  nlohmann::json answer = nlohmann::json::parse(result.body, nullptr, false);
  return answer.is_discarded() ? nlohmann::json() : answer;
}

nlohmann::json Sandbox::Counters() const {
  return Admin("GET", "counters");
}

nlohmann::json Sandbox::Record(std::string_view type, std::string_view id) const {
  HttpResult result = AdminCall("GET", "records/" + std::string(type) + "/" + std::string(id));
  // Any status other than 200 counts as "no such record".
  if (result.status != 200) return nullptr;
  return nlohmann::json::parse(result.body, nullptr, false);
}

nlohmann::json Sandbox::Messages() const {
  return Admin("GET", "webhook/messages");
}

void Sandbox::Reset() const {
  HttpResult result = AdminCall("POST", "reset");
  // Unlike Admin, a reset must answer 200; otherwise the error carries the body.
  if (result.status != 200) throw std::runtime_error("sandbox reset failed: " + result.body);
}

}  // namespace testsupport
