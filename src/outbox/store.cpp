#include "outbox/store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace outbox {

namespace {

constexpr std::string_view kTemporary = ".tmp-";
constexpr std::string_view kFailed = "failed";
constexpr std::string_view kSuffix = ".json";

std::string reason(std::string_view what, const std::string& path) {
  return fmt::format("{} '{}' : {}", what, path, std::strerror(errno));
}

// A descriptor closed when it goes.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int Get() const { return fd_; }
  // Closes it, giving whether that went well (a deferred write error shows here).
  bool Close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

std::optional<std::string> syncDirectory(const std::string& dir) {
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.Get() < 0 || ::fsync(fd.Get()) != 0) return reason("Synchronisation impossible de", dir);
  return std::nullopt;
}

std::optional<std::string> makeDirectory(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return reason("Accès impossible à", path);
    if (!S_ISDIR(info.st_mode)) {
      errno = ENOTDIR;
      return reason("Pas un répertoire :", path);
    }
    return std::nullopt;
  }
  return reason("Création impossible de", path);
}

// Writes `bytes` to a new file `path` (mode 600), synced to disk.
std::optional<std::string> writeSynced(const std::string& path, std::string_view bytes) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (fd.Get() < 0) return reason("Écriture impossible de", path);
  for (std::size_t at = 0; at < bytes.size();) {
    const ssize_t n = ::write(fd.Get(), bytes.data() + at, bytes.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const std::string why = reason("Écriture impossible de", path);
      ::unlink(path.c_str());
      return why;
    }
    at += static_cast<std::size_t>(n);
  }
  if (::fsync(fd.Get()) != 0 || !fd.Close()) {
    const std::string why = reason("Écriture impossible de", path);
    ::unlink(path.c_str());
    return why;
  }
  return std::nullopt;
}

std::optional<std::string> readFile(const std::string& path, std::string& out) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.Get() < 0) return reason("Lecture impossible de", path);
  char chunk[16384];
  for (;;) {
    const ssize_t n = ::read(fd.Get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return reason("Lecture impossible de", path);
    if (n == 0) return std::nullopt;
    out.append(chunk, static_cast<std::size_t>(n));
  }
}

std::optional<StoredMessage> parse(const std::string& name, const std::string& text) {
  const nlohmann::json file = nlohmann::json::parse(text, nullptr, false);
  if (!file.is_object()) return std::nullopt;
  const auto url = file.find("url");
  const auto body = file.find("body");
  const auto created = file.find("created");
  if (url == file.end() || !url->is_string() || body == file.end() || !body->is_string() ||
      created == file.end() || !created->is_number_integer())
    return std::nullopt;
  return StoredMessage{name, url->get<std::string>(), body->get<std::string>(),
                       created->get<std::int64_t>()};
}

}  // namespace

std::string MessageName(std::int64_t createdMs, std::uint64_t sequence, std::uint32_t salt) {
  return fmt::format("{:013}-{:08x}-{:06}{}", createdMs, salt, sequence % 1'000'000, kSuffix);
}

std::optional<std::string> Prepare(const std::string& dir) {
  if (dir.empty()) return "chemin vide";
  // The parents as the umask makes them; the directory itself for the service's user alone.
  std::error_code ec;
  const std::filesystem::path parent = std::filesystem::path(dir).parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent, ec);
  if (std::optional<std::string> error = makeDirectory(dir)) return error;
  const std::string failed = dir + "/" + std::string(kFailed);
  if (std::optional<std::string> error = makeDirectory(failed)) return error;
  // A file written, synced and removed as a message is, in both places a message goes.
  for (const std::string& where : {dir, failed}) {
    const std::string probe = where + "/" + std::string(kTemporary) + "probe";
    ::unlink(probe.c_str());
    if (std::optional<std::string> error = writeSynced(probe, std::string(512, ' '))) return error;
    if (::unlink(probe.c_str()) != 0) return reason("Suppression impossible de", probe);
    if (std::optional<std::string> error = syncDirectory(where)) return error;
  }
  return std::nullopt;
}

std::optional<std::string> Write(const std::string& dir, const StoredMessage& message) {
  const nlohmann::json file = {
      {"url", message.url}, {"created", message.createdMs}, {"body", message.body}};
  const std::string temporary = dir + "/" + std::string(kTemporary) + message.name;
  const std::string final = dir + "/" + message.name;
  if (std::optional<std::string> error = writeSynced(
          temporary, file.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)))
    return error;
  if (::rename(temporary.c_str(), final.c_str()) != 0) {
    const std::string why = reason("Renommage impossible de", temporary);
    ::unlink(temporary.c_str());
    return why;
  }
  return syncDirectory(dir);
}

std::optional<std::string> Remove(const std::string& dir, const std::string& name) {
  const std::string path = dir + "/" + name;
  if (::unlink(path.c_str()) != 0 && errno != ENOENT)
    return reason("Suppression impossible de", path);
  return syncDirectory(dir);
}

std::optional<std::string> MoveToFailed(const std::string& dir, const std::string& name) {
  const std::string from = dir + "/" + name;
  const std::string failedDir = dir + "/" + std::string(kFailed);
  if (::rename(from.c_str(), (failedDir + "/" + name).c_str()) != 0)
    return reason("Déplacement impossible de", from);
  if (std::optional<std::string> error = syncDirectory(failedDir)) return error;
  return syncDirectory(dir);
}

Scan ScanDirectory(const std::string& dir) {
  Scan scan;
  std::error_code ec;
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    std::error_code typeError;
    if (!entry.is_regular_file(typeError)) continue;
    names.push_back(entry.path().filename().string());
  }
  if (ec) scan.errors.push_back(fmt::format("Lecture impossible de '{}' : {}", dir, ec.message()));
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string path = dir + "/" + name;
    if (name.starts_with(kTemporary)) {
      if (::unlink(path.c_str()) != 0)
        scan.errors.push_back(reason("Suppression impossible de", path));
      continue;
    }
    std::string text;
    if (std::optional<std::string> error = readFile(path, text)) {
      scan.errors.push_back(*error);
      continue;
    }
    if (std::optional<StoredMessage> message = parse(name, text)) {
      scan.messages.push_back(std::move(*message));
    } else {
      scan.unreadable.push_back(name);
    }
  }
  return scan;
}

}  // namespace outbox
