#include "hostile/service.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>

#include "support/http_client.hpp"

namespace hostiletest {

namespace fs = std::filesystem;

std::unique_ptr<testsupport::Sandbox> HostileTest::sandbox_;
std::unique_ptr<servicetest::WorkDir> HostileTest::dir_;
servicetest::Service HostileTest::service_;
Env HostileTest::env_;
std::size_t HostileTest::checkedOut_ = 0;
std::size_t HostileTest::checkedErr_ = 0;

namespace {

// Room for the idle-connection test and everything else the service holds open.
constexpr long kWantedOpenFiles = 4096;

// Beside the copies of templates/ and public/: the files that must never be served, and links
// inside public/ towards them.
void prepareWorkDir(const servicetest::WorkDir& dir) {
  const fs::path root(dir.Path());
  dir.Write("outside.txt", kOutsideContent);
  fs::create_directory(root / "private");
  dir.Write("private/secret.txt", kOutsideContent);
  const fs::path pub = root / "public";
  fs::create_symlink("../outside.txt", pub / "link-out");
  fs::create_symlink(root / "outside.txt", pub / "abs-out");
  fs::create_symlink("../private", pub / "dir-out");
  fs::create_symlink("..", pub / "up");
  fs::create_symlink("style.css", pub / "link-in");
}

}  // namespace

long HostileTest::RaiseOpenFileLimit(long wanted) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur != RLIM_INFINITY && static_cast<long>(limit.rlim_cur) < wanted) {
    rlim_t target = static_cast<rlim_t>(wanted);
    if (limit.rlim_max != RLIM_INFINITY) target = std::min(target, limit.rlim_max);
    limit.rlim_cur = target;
    setrlimit(RLIMIT_NOFILE, &limit);
    getrlimit(RLIMIT_NOFILE, &limit);
  }
  return limit.rlim_cur == RLIM_INFINITY ? wanted : static_cast<long>(limit.rlim_cur);
}

void HostileTest::StartAll(const Credentials& credentials) {
  testsupport::SandboxOptions options;
  options.extraArgs = {
      "--quiet", "--user",          credentials.user, "--password",        credentials.password,
      "--token", credentials.token, "--client-id",    credentials.clientID};
  sandbox_ = std::make_unique<testsupport::Sandbox>(options);
  dir_ = std::make_unique<servicetest::WorkDir>();
  prepareWorkDir(*dir_);

  env_ = {
      {"SALESFORCE_URL", sandbox_->BaseURL()},
      {"SALESFORCE_CLIENT_ID", credentials.clientID},
      {"SALESFORCE_USER", credentials.user},
      {"SALESFORCE_PWD", credentials.password},
      {"SALESFORCE_SECURITY_TOKEN", credentials.token},
      {"TEAMS_URL_NOTIF", sandbox_->BaseURL() + "/webhook/hostile-channel?token=hook-secret-7f3a"},
  };
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"})
    if (const char* value = std::getenv(name)) env_[name] = value;

  RaiseOpenFileLimit(kWantedOpenFiles);
  service_ = servicetest::StartService(*dir_, env_);
  checkedOut_ = checkedErr_ = 0;
  ASSERT_TRUE(service_->Started());
  ASSERT_TRUE(servicetest::WaitStarted(*service_));
}

void HostileTest::StopAll() {
  service_.reset();
  dir_.reset();
  sandbox_.reset();
}

bool HostileTest::Running() {
  return service_ && service_->Started() && !service_->WaitFor(std::chrono::milliseconds(0)) &&
         service_->Stderr().find("started and listen on port 3000 ...") != std::string::npos;
}

void HostileTest::SetUp() {
  if (!Running()) GTEST_SKIP() << "the service is not running";
  sandbox_->Reset();
}

void HostileTest::TearDown() {
  if (!service_) return;
  // Only what came since the last check, so that a leak is blamed on the test that caused it.
  const std::string out = service_->Stdout(), err = service_->Stderr();
  const std::vector<testsupport::Secret> secrets = testsupport::ServiceSecrets(env_);
  testsupport::ExpectNoSecrets(std::string_view(err).substr(std::min(checkedErr_, err.size())),
                               secrets, "the service's standard error");
  testsupport::ExpectNoSecrets(std::string_view(out).substr(std::min(checkedOut_, out.size())),
                               secrets, "the service's standard output");
  checkedOut_ = out.size();
  checkedErr_ = err.size();
}

namespace {

bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

std::string RawAnswer::Header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (sameName(n, name)) return v;
  return {};
}

int RawAnswer::Count(std::string_view name) const {
  return static_cast<int>(std::count_if(headers.begin(), headers.end(),
                                        [&](const auto& h) { return sameName(h.first, name); }));
}

RawAnswer ParseAnswer(std::string_view bytes) {
  RawAnswer answer;
  std::size_t end = bytes.find("\r\n\r\n");
  if (end == std::string_view::npos || !bytes.starts_with("HTTP/1.")) return answer;
  answer.head = std::string(bytes.substr(0, end + 2));
  answer.body = std::string(bytes.substr(end + 4));
  std::size_t lineEnd = answer.head.find("\r\n");
  std::string_view statusLine = std::string_view(answer.head).substr(0, lineEnd);
  if (statusLine.size() >= 12)
    answer.status = std::atoi(std::string(statusLine.substr(9, 3)).c_str());
  std::size_t pos = lineEnd + 2;
  while (pos < answer.head.size()) {
    std::size_t next = answer.head.find("\r\n", pos);
    std::string_view line = std::string_view(answer.head).substr(pos, next - pos);
    std::size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
      answer.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    pos = next + 2;
  }
  return answer;
}

RawAnswer Exchange(std::string_view target, std::string_view method, std::string_view extra,
                   std::chrono::milliseconds timeout) {
  std::string request = std::string(method) + " " + std::string(target) +
                        " HTTP/1.1\r\nHost: 127.0.0.1:3000\r\nConnection: close\r\n" +
                        std::string(extra) + "\r\n";
  return ParseAnswer(testsupport::SendRaw("127.0.0.1", kPort, request, timeout));
}

bool OnlyCRLF(std::string_view head) {
  for (std::size_t i = 0; i < head.size(); ++i) {
    if (head[i] == '\r' && (i + 1 == head.size() || head[i + 1] != '\n')) return false;
    if (head[i] == '\n' && (i == 0 || head[i - 1] != '\r')) return false;
  }
  return true;
}

std::string EncodeAll(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    out += '%';
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
  return out;
}

}  // namespace hostiletest
