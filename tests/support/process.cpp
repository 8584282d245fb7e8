#include "support/process.hpp"

#include <sys/resource.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

extern char** environ;

namespace testsupport {

namespace {

std::string findProgram(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string candidate = dirs.substr(start, end - start) + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return program;
}

std::vector<std::string> environmentOf(const Process::Options& options) {
  std::map<std::string, std::string> env;
  if (options.inheritEnv) {
    for (char** e = environ; *e != nullptr; ++e) {
      std::string entry(*e);
      size_t eq = entry.find('=');
      if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
  }
  for (const auto& [name, value] : options.env) env[name] = value;
  std::vector<std::string> entries;
  for (const auto& [name, value] : env) entries.push_back(name + "=" + value);
  return entries;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (std::string& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

Process::Process(Options options) {
  // Everything the child needs is prepared before fork: after it, only exec-safe calls.
  const std::string program = findProgram(options.program);
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), options.args.begin(), options.args.end());
  std::vector<std::string> envp = environmentOf(options);
  std::vector<char*> argp = pointers(argv), envpp = pointers(envp);
  const char* dir = options.workingDir.empty() ? nullptr : options.workingDir.c_str();

  int out[2], err[2], report[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0 || pipe2(report, O_CLOEXEC) != 0) {
    error_ = std::string("pipe: ") + std::strerror(errno);
    return;
  }
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // a crashed test leaves no orphan behind
    if (getppid() != parent) _exit(127);
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    int failure = 0;
    rlimit files{options.openFilesSoft, options.openFilesHard};
    if (files.rlim_cur != 0 && setrlimit(RLIMIT_NOFILE, &files) != 0) {
      failure = errno;
    } else if (dir != nullptr && chdir(dir) != 0) {
      failure = errno;
    } else {
      execve(program.c_str(), argp.data(), envpp.data());
      failure = errno;
    }
    [[maybe_unused]] ssize_t written = write(report[1], &failure, sizeof failure);
    _exit(127);
  }
  close(out[1]);
  close(err[1]);
  close(report[1]);
  if (pid < 0) {
    error_ = std::string("fork: ") + std::strerror(errno);
    close(out[0]);
    close(err[0]);
    close(report[0]);
    return;
  }
  int failure = 0;
  ssize_t got = read(report[0], &failure, sizeof failure);  // 0 bytes: exec succeeded
  close(report[0]);
  pid_ = pid;
  if (got == sizeof failure) {
    error_ = "cannot start " + program + ": " + std::strerror(failure);
    reap(true);
    pid_ = -1;
    close(out[0]);
    close(err[0]);
    return;
  }
  reader_ = std::thread([this, o = out[0], e = err[0]] { readOutputs(o, e); });
}

Process::~Process() {
  if (pid_ > 0 && !status_) {
    Kill(SIGKILL);
    reap(true);
  }
  if (reader_.joinable()) reader_.join();
}

void Process::readOutputs(int outFd, int errFd) {
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  int openPipes = 2;
  char buffer[8192];
  while (openPipes > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      std::lock_guard lock(mutex_);
      if (n > 0) {
        (i == 0 ? out_ : err_).append(buffer, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        (i == 0 ? outClosed_ : errClosed_) = true;
        --openPipes;
      }
      changed_.notify_all();
    }
  }
}

std::optional<int> Process::reap(bool block) {
  if (status_ || pid_ <= 0) return status_;
  int raw = 0;
  pid_t r;
  do {
    r = waitpid(pid_, &raw, block ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r != pid_) return std::nullopt;
  status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  return status_;
}

void Process::awaitOutputsClosed() const {
  // The pipes close with the child, a moment after its exit; a grandchild could keep them open.
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, std::chrono::seconds(2), [&] { return outClosed_ && errClosed_; });
}

std::optional<int> Process::WaitFor(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (std::optional<int> status = reap(false)) {
      awaitOutputsClosed();
      return status;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void Process::Kill(int signal) {
  if (pid_ > 0 && !status_) kill(pid_, signal);
}

int Process::Stop(std::chrono::milliseconds grace) {
  Kill(SIGTERM);
  if (std::optional<int> status = WaitFor(grace)) return *status;
  Kill(SIGKILL);
  const int status = reap(true).value_or(-1);
  awaitOutputsClosed();
  return status;
}

std::string Process::Stdout() const {
  std::lock_guard lock(mutex_);
  return out_;
}

std::string Process::Stderr() const {
  std::lock_guard lock(mutex_);
  return err_;
}

bool Process::waitForText(const std::string& stream, const bool& closed, std::string_view text,
                          std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    return stream.find(text) != std::string::npos || closed;
  }) && stream.find(text) != std::string::npos;
}

bool Process::WaitForStdout(std::string_view text, std::chrono::milliseconds timeout) const {
  return waitForText(out_, outClosed_, text, timeout);
}

bool Process::WaitForStderr(std::string_view text, std::chrono::milliseconds timeout) const {
  return waitForText(err_, errClosed_, text, timeout);
}

}  // namespace testsupport
