#pragma once
// The sandbox org (survey-sandbox) run as a child process of a test, on an ephemeral port.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/http_client.hpp"
#include "support/process.hpp"

namespace testsupport {

// Declared outside the class so that it can be the constructor's default argument.
struct SandboxOptions {
  bool tls = false;
  std::string certFile{}, keyFile{};  // with tls
  std::string seed = SURVEY_SOURCE_DIR "/sandbox/seed.json";
  std::vector<std::string> extraArgs{};  // e.g. {"--generate", "100"}, {"--user", "x"}
};

class Sandbox {
 public:
  using Options = SandboxOptions;

  // Starts SANDBOX_BIN on 127.0.0.1 and waits for its "listening" line; throws
  // std::runtime_error, with the sandbox's error output, when it does not come.
  explicit Sandbox(Options options = {});
  // Stops the sandbox (SIGTERM, then SIGKILL).
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const std::string& BaseURL() const { return baseURL_; }  // "http://127.0.0.1:PORT" (https)
  unsigned short Port() const { return port_; }

  // One call to the admin API: the answer's JSON (null for an empty or non-JSON body), whatever
  // its status. Throws std::runtime_error when the sandbox cannot be reached.
  nlohmann::json Admin(std::string_view method, std::string_view path,
                       const nlohmann::json& body = nullptr) const;
  // The same, giving the whole answer.
  HttpResult AdminCall(std::string_view method, std::string_view path,
                       const nlohmann::json& body = nullptr) const;

  nlohmann::json Counters() const;
  // The record's fields, or null when the org has no such record.
  nlohmann::json Record(std::string_view type, std::string_view id) const;
  nlohmann::json Messages() const;
  void Reset() const;

  // What the sandbox printed: its listening line and the webhook messages.
  std::string Output() const { return process_.Stdout(); }
  std::string Errors() const { return process_.Stderr(); }

  static constexpr const char* kUser = "demo@kandomire.example";
  static constexpr const char* kPassword = "demo-password";
  static constexpr const char* kToken = "demo-token";
  static constexpr const char* kClientID = "survey-demo";
  static constexpr const char* kClientSecret = "demo-secret";

 private:
  static Process::Options processOptions(const Options& options);

  Process process_;
  std::string baseURL_;
  unsigned short port_ = 0;
};

}  // namespace testsupport
