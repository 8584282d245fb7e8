#include "teams/store.hpp"
#include "lib/text.hpp"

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
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int Get() const { return fd_; }
  void Reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Closes it, giving whether that went well (a deferred write error shows here).
  bool Close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_ = -1;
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

// Writes `bytes` to a new file `path` (mode 600), left open in `fd`, and starts writing its
// data back without waiting (finishFile waits). The reason when it could not; a file it made is
// then removed.
std::optional<std::string> startFile(const std::string& path, std::string_view bytes, Fd& fd) {
  fd.Reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (fd.Get() < 0) return reason("Écriture impossible de", path);
  for (std::size_t at = 0; at < bytes.size();) {
    const ssize_t n = ::write(fd.Get(), bytes.data() + at, bytes.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const std::string why = reason("Écriture impossible de", path);
      fd.Reset(-1);
      ::unlink(path.c_str());
      return why;
    }
    at += static_cast<std::size_t>(n);
  }
  // Only a head start for the fdatasync below: its failure is fdatasync's to report.
  ::sync_file_range(fd.Get(), 0, 0, SYNC_FILE_RANGE_WRITE);
  return std::nullopt;
}

// Waits until the data and the size of the file that startFile wrote are on disk (fdatasync: its
// name is not, that is the directory's sync) and closes it. The reason when it could not; the
// file is then removed.
std::optional<std::string> finishFile(const std::string& path, Fd& fd) {
  if (::fdatasync(fd.Get()) != 0) {
    const std::string why = reason("Synchronisation impossible de", path);
    fd.Reset(-1);
    ::unlink(path.c_str());
    return why;
  }
  if (!fd.Close()) {
    const std::string why = reason("Écriture impossible de", path);
    ::unlink(path.c_str());
    return why;
  }
  return std::nullopt;
}

std::optional<std::string> writeFile(const std::string& path, std::string_view bytes) {
  Fd fd;
  if (std::optional<std::string> error = startFile(path, bytes, fd)) return error;
  return finishFile(path, fd);
}

// What a message's file holds.
std::string contentOf(const StoredMessage& message) {
  const nlohmann::json file = {
      {"key", message.key}, {"created", message.createdMs}, {"body", message.body}};
  return file.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// What reading an entry of the directory gave.
enum class Read { kText, kNotAMessage, kError };

// Reads the entry `path` into `out` when it is a regular file of at most kMaxMessageFile bytes,
// opened without following a link (and without waiting on a FIFO); kNotAMessage when it is
// anything else, kError (with `error` set) when it could not be read.
Read readFile(const std::string& path, std::string& out, std::string& error) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.Get() < 0) {
    if (errno == ELOOP || errno == ENXIO) return Read::kNotAMessage;
    error = reason("Lecture impossible de", path);
    return Read::kError;
  }
  struct stat info {};
  if (::fstat(fd.Get(), &info) != 0) {
    error = reason("Lecture impossible de", path);
    return Read::kError;
  }
  if (!S_ISREG(info.st_mode) || info.st_size > static_cast<off_t>(kMaxMessageFile))
    return Read::kNotAMessage;
  char chunk[16384];
  for (;;) {
    const ssize_t n = ::read(fd.Get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = reason("Lecture impossible de", path);
      return Read::kError;
    }
    if (n == 0) return Read::kText;
    out.append(chunk, static_cast<std::size_t>(n));
    // Grown since it was looked at: not a file the service wrote.
    if (out.size() > kMaxMessageFile) return Read::kNotAMessage;
  }
}

// The message of a file's whole text; absent when the text is not one whole JSON object with a
// text "body" and a whole number "created" ("key" is optional, a text; "url" is not read).
std::optional<StoredMessage> parse(const std::string& name, const std::string& text) {
  const nlohmann::json file = nlohmann::json::parse(text, nullptr, false);
  if (!file.is_object()) return std::nullopt;
  const auto key = file.find("key");
  const auto body = file.find("body");
  const auto created = file.find("created");
  if (body == file.end() || !body->is_string() || created == file.end() ||
      !created->is_number_integer() || (key != file.end() && !key->is_string()))
    return std::nullopt;
  return StoredMessage{name, key != file.end() ? key->get<std::string>() : std::string(),
                       body->get<std::string>(), created->get<std::int64_t>()};
}

bool allOf(std::string_view text, bool (*accepted)(char)) {
  return std::all_of(text.begin(), text.end(), accepted);
}

}  // namespace

std::string MessageName(std::int64_t createdMs, std::uint64_t sequence, std::uint32_t salt) {
  return fmt::format("{:013}-{:08x}-{:06}{}", createdMs, salt, sequence % 1'000'000, kSuffix);
}

bool IsMessageName(std::string_view name) {
  // 13 digits, "-", 8 lower-case hexadecimal digits, "-", 6 digits, ".json".
  constexpr std::size_t kLength = 13 + 1 + 8 + 1 + 6 + kSuffix.size();
  if (name.size() != kLength || !name.ends_with(kSuffix) || name[13] != '-' || name[22] != '-')
    return false;
  const auto hex = [](char c) { return lib::IsDigit(c) || (c >= 'a' && c <= 'f'); };
  return allOf(name.substr(0, 13), lib::IsDigit) && allOf(name.substr(14, 8), hex) &&
         allOf(name.substr(23, 6), lib::IsDigit);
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
    if (std::optional<std::string> error = writeFile(probe, std::string(512, ' '))) return error;
    if (::unlink(probe.c_str()) != 0) return reason("Suppression impossible de", probe);
    if (std::optional<std::string> error = syncDirectory(where)) return error;
  }
  return std::nullopt;
}

std::optional<std::string> Write(const std::string& dir, const StoredMessage& message) {
  return WriteBatch(dir, std::span(&message, 1)).front();
}

std::vector<std::optional<std::string>> WriteBatch(const std::string& dir,
                                                   std::span<const StoredMessage> messages) {
  std::vector<std::optional<std::string>> results(messages.size());
  if (messages.empty()) return results;
  const auto temporary = [&](std::size_t i) {
    return dir + "/" + std::string(kTemporary) + messages[i].name;
  };
  const auto final = [&](std::size_t i) { return dir + "/" + messages[i].name; };
  Fd directory(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.Get() < 0) {
    std::fill(results.begin(), results.end(), reason("Accès impossible à", dir));
    return results;
  }
  // Each file's data synced on its own (fdatasync waits for this file's blocks and the journal,
  // never for a sync of what other programs wrote), the names made durable together by the
  // directory's one sync. The files of a group are all written and on their way to the disk
  // before the first fdatasync, so that one journal commit takes most of them and the later
  // fdatasyncs find their work done; groups bound the descriptors held at once.
  constexpr std::size_t kGroup = 64;
  std::vector<std::size_t> written;
  std::vector<Fd> open(std::min(kGroup, messages.size()));
  for (std::size_t first = 0; first < messages.size(); first += kGroup) {
    const std::size_t end = std::min(first + kGroup, messages.size());
    for (std::size_t i = first; i < end; ++i)
      results[i] = startFile(temporary(i), contentOf(messages[i]), open[i - first]);
    for (std::size_t i = first; i < end; ++i) {
      if (!results[i]) results[i] = finishFile(temporary(i), open[i - first]);
      if (!results[i]) written.push_back(i);
    }
  }
  std::vector<std::size_t> renamed;
  for (const std::size_t i : written) {
    if (::rename(temporary(i).c_str(), final(i).c_str()) == 0) {
      renamed.push_back(i);
      continue;
    }
    results[i] = reason("Renommage impossible de", temporary(i));
    ::unlink(temporary(i).c_str());
  }
  // Not known to be on disk: the caller is told so, and no file stays to be posted again at the
  // next start.
  if (!renamed.empty() && ::fsync(directory.Get()) != 0) {
    const std::string why = reason("Synchronisation impossible de", dir);
    for (const std::size_t i : renamed) {
      results[i] = why;
      ::unlink(final(i).c_str());
    }
  }
  return results;
}

std::optional<std::string> Remove(const std::string& dir, const std::string& name) {
  return RemoveBatch(dir, std::span(&name, 1)).front();
}

std::vector<std::optional<std::string>> RemoveBatch(const std::string& dir,
                                                    std::span<const std::string> names) {
  std::vector<std::optional<std::string>> results(names.size());
  bool removed = false;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string path = dir + "/" + names[i];
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
      results[i] = reason("Suppression impossible de", path);
    else
      removed = true;
  }
  if (removed)
    if (std::optional<std::string> error = syncDirectory(dir))
      for (std::optional<std::string>& result : results)
        if (!result) result = error;
  return results;
}

std::optional<std::string> MoveToFailed(const std::string& dir, const std::string& name) {
  const std::string from = dir + "/" + name;
  const std::string failedDir = dir + "/" + std::string(kFailed);
  const std::string to = failedDir + "/" + name;
  if (::rename(from.c_str(), to.c_str()) != 0) {
    // failed/ removed meanwhile (by hand): made again, then the move tried once more.
    struct stat info {};
    const bool missing =
        errno == ENOENT && ::lstat(failedDir.c_str(), &info) != 0 && errno == ENOENT;
    if (!missing || makeDirectory(failedDir) || ::rename(from.c_str(), to.c_str()) != 0)
      return reason("Déplacement impossible de", from);
  }
  if (std::optional<std::string> error = syncDirectory(failedDir)) return error;
  return syncDirectory(dir);
}

Scan ScanDirectory(const std::string& dir) {
  Scan scan;
  std::error_code ec;
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    std::string name = entry.path().filename().string();
    const std::string_view own = std::string_view(name).starts_with(kTemporary)
                                     ? std::string_view(name).substr(kTemporary.size())
                                     : std::string_view(name);
    if (IsMessageName(own)) names.push_back(std::move(name));
  }
  if (ec) scan.errors.push_back(fmt::format("Lecture impossible de '{}' : {}", dir, ec.message()));
  std::sort(names.begin(), names.end());
  bool renamed = false;
  for (const std::string& name : names) {
    const std::string path = dir + "/" + name;
    std::string text, error;
    const Read read = readFile(path, text, error);
    if (read == Read::kError) {
      scan.errors.push_back(error);
      continue;
    }
    std::optional<StoredMessage> message;
    if (read == Read::kText) message = parse(name, text);
    if (!name.starts_with(kTemporary)) {
      if (message)
        scan.messages.push_back(std::move(*message));
      else
        scan.unreadable.push_back(name);
      continue;
    }
    // A temporary file: a whole message is kept under its final name, anything else removed.
    const std::string finalName = name.substr(kTemporary.size());
    const std::string finalPath = dir + "/" + finalName;
    struct stat existing {};
    if (!message || ::lstat(finalPath.c_str(), &existing) == 0) {
      if (::unlink(path.c_str()) != 0)
        scan.errors.push_back(reason("Suppression impossible de", path));
      continue;
    }
    Fd fd(::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.Get() < 0 || ::fdatasync(fd.Get()) != 0) {
      scan.errors.push_back(reason("Synchronisation impossible de", path));
      continue;
    }
    if (::rename(path.c_str(), finalPath.c_str()) != 0) {
      scan.errors.push_back(reason("Renommage impossible de", path));
      continue;
    }
    renamed = true;
    message->name = finalName;
    scan.messages.push_back(std::move(*message));
  }
  if (renamed)
    if (std::optional<std::string> error = syncDirectory(dir)) scan.errors.push_back(*error);
  // Final names sort as their temporary ones do not: oldest first again.
  std::sort(scan.messages.begin(), scan.messages.end(),
            [](const StoredMessage& a, const StoredMessage& b) { return a.name < b.name; });
  return scan;
}

}  // namespace outbox
