// Opens many connections to a local HTTP server at once, sends one request on each once they are
// all open, reads every answer and keeps the connections open (idle, kept alive) for a while.
// Optionally times one more request on a fresh connection while the others stay open, and reads
// the server's resident memory meanwhile. For the benchmark script: 5,000 idle keep-alive
// connections, 500 requests arriving together, and 4,000 clicks against a hanging Salesforce.
// For each status it reports how many answers came with it and, from the moment each request
// was sent, the slowest and the 99th percentile of their times.
//
// idle_connections --port P [--count N] [--path /public/style.css] [--ids K] [--hold-ms MS]
//                  [--fresh] [--pid PID] [--timeout-ms MS]
// A "{n}" in the path becomes the connection's number modulo K, plus one, on twelve digits.
// Prints one line of key=value pairs.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  unsigned short port = 3000;
  int count = 5000;
  std::string path = "/public/style.css";
  long ids = 1;
  int holdMs = 0;
  bool fresh = false;
  long pid = 0;
  int timeoutMs = 20000;
};

struct Connection {
  int fd = -1;
  std::string request;
  std::size_t sent = 0;
  std::string received;
  std::optional<std::size_t> expected;  // head plus body, once the head is read
  int status = 0;
  bool done = false;
  bool failed = false;
  Clock::time_point sentAt;      // the request's last byte sent
  Clock::time_point answeredAt;  // the answer's last byte read
};

std::optional<Options> parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* v = nullptr;
    if (arg == "--fresh") {
      options.fresh = true;
      continue;
    }
    if ((v = value()) == nullptr) return std::nullopt;
    if (arg == "--port")
      options.port = static_cast<unsigned short>(std::atoi(v));
    else if (arg == "--count")
      options.count = std::atoi(v);
    else if (arg == "--path")
      options.path = v;
    else if (arg == "--ids")
      options.ids = std::max(1L, std::atol(v));
    else if (arg == "--hold-ms")
      options.holdMs = std::atoi(v);
    else if (arg == "--pid")
      options.pid = std::atol(v);
    else if (arg == "--timeout-ms")
      options.timeoutMs = std::atoi(v);
    else
      return std::nullopt;
  }
  return options;
}

std::string pathFor(const Options& options, int index) {
  std::string path = options.path;
  const std::size_t mark = path.find("{n}");
  if (mark == std::string::npos) return path;
  char number[32];
  std::snprintf(number, sizeof number, "%012ld", index % options.ids + 1);
  return path.replace(mark, 3, number);
}

int openSocket(unsigned short port, bool blocking) {
  int fd = ::socket(AF_INET, SOCK_STREAM | (blocking ? 0 : SOCK_NONBLOCK), 0);
  if (fd < 0) return -1;
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0 &&
      errno != EINPROGRESS) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads what the connection has; marks it done once the whole answer is in.
void readAnswer(Connection& c) {
  char buffer[16384];
  for (;;) {
    ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
    if (n > 0) {
      c.received.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    c.failed = true;  // closed or reset: fine only when the answer is whole
    break;
  }
  if (!c.expected) {
    const std::size_t end = c.received.find("\r\n\r\n");
    if (end == std::string::npos) return;
    if (c.received.size() > 12) c.status = std::atoi(c.received.c_str() + 9);
    std::size_t length = 0;
    std::string head = c.received.substr(0, end);
    for (char& ch : head) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (std::size_t at = head.find("\r\ncontent-length:"); at != std::string::npos)
      length = std::strtoul(head.c_str() + at + 17, nullptr, 10);
    c.expected = end + 4 + length;
  }
  if (c.received.size() >= *c.expected) {
    c.done = true;
    c.answeredAt = Clock::now();
    c.failed = false;
  }
}

// Sends every request and reads every answer, all connections at once.
void exchange(std::vector<Connection>& connections, int timeoutMs) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  std::vector<pollfd> fds;
  std::vector<Connection*> owners;
  for (;;) {
    fds.clear();
    owners.clear();
    for (Connection& c : connections) {
      if (c.done || c.failed) continue;
      short events = c.sent < c.request.size() ? POLLOUT : POLLIN;
      fds.push_back({c.fd, events, 0});
      owners.push_back(&c);
    }
    if (fds.empty() || Clock::now() >= deadline) return;
    if (::poll(fds.data(), fds.size(), 100) < 0 && errno != EINTR) return;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      Connection& c = *owners[i];
      if (fds[i].revents == 0) continue;
      if (c.sent < c.request.size()) {
        ssize_t n =
            ::send(c.fd, c.request.data() + c.sent, c.request.size() - c.sent, MSG_NOSIGNAL);
        if (n > 0) {
          c.sent += static_cast<std::size_t>(n);
          if (c.sent == c.request.size()) c.sentAt = Clock::now();
        } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
          c.failed = true;
        continue;
      }
      readAnswer(c);
    }
  }
}

// One request on a new blocking connection: milliseconds until its whole answer, or -1.
double freshRequestMs(const Options& options) {
  const Clock::time_point start = Clock::now();
  Connection c;
  c.fd = openSocket(options.port, false);
  if (c.fd < 0) return -1;
  c.request = "GET " + pathFor(options, 0) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  std::vector<Connection> one;
  one.push_back(std::move(c));
  exchange(one, 5000);
  ::close(one[0].fd);
  if (!one[0].done) return -1;
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string statusLine(long pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%ld/status", pid);
  std::ifstream status(path);
  std::string line, out;
  while (std::getline(status, line)) {
    for (std::string_view key : {"VmRSS:", "VmHWM:"}) {
      if (!line.starts_with(key)) continue;
      std::string value = line.substr(key.size());
      value.erase(0, value.find_first_not_of(" \t"));
      value = value.substr(0, value.find(' '));  // kB
      out += ' ';
      out += key.substr(0, key.size() - 1);
      out += "_kB=";
      out += value;
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<Options> options = parse(argc, argv);
  if (!options || options->count <= 0) {
    std::fprintf(stderr,
                 "usage: idle_connections --port P [--count N] [--path PATH] [--ids K] "
                 "[--hold-ms MS] [--fresh] [--pid PID] [--timeout-ms MS]\n");
    return 2;
  }
  std::vector<Connection> connections(static_cast<std::size_t>(options->count));
  int opened = 0;
  for (int i = 0; i < options->count; ++i) {
    Connection& c = connections[static_cast<std::size_t>(i)];
    c.fd = openSocket(options->port, false);
    if (c.fd < 0) {
      c.failed = true;
      continue;
    }
    ++opened;
    c.request = "GET " + pathFor(*options, i) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  }
  // The requests leave together once every connection is open (the connects complete on poll).
  const Clock::time_point start = Clock::now();
  exchange(connections, options->timeoutMs);
  const double allMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();

  std::map<int, std::vector<double>> statuses;  // the times of the answers, by status
  int answered = 0;
  for (const Connection& c : connections) {
    if (!c.done) continue;
    ++answered;
    statuses[c.status].push_back(
        std::chrono::duration<double, std::milli>(c.answeredAt - c.sentAt).count());
  }
  std::string line = "opened=" + std::to_string(opened) + " answered=" + std::to_string(answered);
  char number[64];
  std::snprintf(number, sizeof number, " all_ms=%.1f", allMs);
  line += number;
  for (auto& [status, times] : statuses) {
    std::sort(times.begin(), times.end());
    const std::string key = " status_" + std::to_string(status);
    line += key + "=" + std::to_string(times.size());
    const double p99 = times[std::min(times.size() - 1, times.size() * 99 / 100)];
    std::snprintf(number, sizeof number, "_p99_ms=%.1f", p99);
    line += key + number;
    std::snprintf(number, sizeof number, "_max_ms=%.1f", times.back());
    line += key + number;
  }
  if (options->fresh) {
    std::snprintf(number, sizeof number, " fresh_ms=%.2f", freshRequestMs(*options));
    line += number;
  }
  if (options->pid > 0) line += statusLine(options->pid);
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
  if (options->holdMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(options->holdMs));
  for (const Connection& c : connections)
    if (c.fd >= 0) ::close(c.fd);
  return answered == opened && opened == options->count ? 0 : 1;
}
