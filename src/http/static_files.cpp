#include "http/static_files.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include <memory>
#include <system_error>

#include "http/byte_range.hpp"
#include "http/http_date.hpp"
#include "http/mime_types.hpp"
#include "http/router.hpp"
#include "http/sniff.hpp"

namespace http {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMaxNameLength = 1024;
constexpr std::size_t kMaxSegmentLength = 255;
constexpr std::size_t kSniffLength = 512;
constexpr std::uint64_t kWholeInMemory = 64 * 1024;

// The file's `size` bytes from its start, or nothing when it does not hold exactly that many now.
std::optional<std::string> readWhole(int fd, std::uint64_t size) {
  std::string content(static_cast<std::size_t>(size), '\0');
  std::size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::pread(fd, content.data() + done, content.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    done += static_cast<std::size_t>(n);
  }
  return content;
}

// Names that can only be an attempt to leave the root, or that no file of ours has.
bool acceptableName(std::string_view name) {
  if (name.size() > kMaxNameLength) return false;
  if (name.find('\0') != std::string_view::npos || name.find('\\') != std::string_view::npos)
    return false;
  std::size_t pos = 0;
  while (pos <= name.size()) {
    std::size_t slash = std::min(name.find('/', pos), name.size());
    std::string_view segment = name.substr(pos, slash - pos);
    if (segment == ".." || segment.size() > kMaxSegmentLength) return false;
    pos = slash + 1;
  }
  return true;
}

bool inside(const fs::path& root, const fs::path& candidate) {
  auto [rootEnd, candidateEnd] =
      std::mismatch(root.begin(), root.end(), candidate.begin(), candidate.end());
  return rootEnd == root.end();
}

// What a direct open below the root found.
enum class Direct { Opened, Missing, Undecided };

class FileServer {
 public:
  explicit FileServer(fs::path root)
      : root_(fs::absolute(std::move(root))),
        rootFd_(::open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) {}
  ~FileServer() {
    if (rootFd_ >= 0) ::close(rootFd_);
  }
  FileServer(const FileServer&) = delete;
  FileServer& operator=(const FileServer&) = delete;

  Response Serve(const Request& request, std::string_view name) const {
    if (request.method() != beast_http::verb::get && request.method() != beast_http::verb::head) {
      StringResponse res =
          PlainAnswer(beast_http::status::method_not_allowed, "405 method not allowed\n", request);
      res.set(beast_http::field::allow, "GET, HEAD");
      return res;
    }
    boost::beast::file opened;
    struct stat info {};
    const Direct direct = openDirect(name, opened, info);
    if (direct == Direct::Missing) return NotFound(request);
    if (direct == Direct::Undecided) {
      std::optional<fs::path> file = resolve(name);
      if (!file) return NotFound(request);
      boost::beast::error_code ec;
      opened.open(file->c_str(), boost::beast::file_mode::read, ec);
      if (ec || ::fstat(opened.native_handle(), &info) != 0 || !S_ISREG(info.st_mode))
        return NotFound(request);
    }
    std::string typeName = name.empty() || name.back() == '/' ? "index.html" : std::string(name);
    return answer(request, std::move(opened), info, typeName);
  }

 private:
  // The common case in one system call: a regular file opened where it lies below the root, no
  // step of the way (symbolic links included) leading out of it. Whatever this cannot settle (a
  // directory, an absolute link, a kernel without openat2) is left to resolve().
  Direct openDirect(std::string_view name, boost::beast::file& opened, struct stat& info) const {
    if (rootFd_ < 0 || !acceptableName(name)) return Direct::Undecided;
    while (name.starts_with('/')) name.remove_prefix(1);
    if (name.empty() || name.ends_with('/')) return Direct::Undecided;
    open_how how{};
    // Non-blocking, so that a pipe is not waited on before it is refused below.
    how.flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    const std::string relative(name);
    const long fd = ::syscall(SYS_openat2, rootFd_, relative.c_str(), &how, sizeof how);
    if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? Direct::Missing : Direct::Undecided;
    const int descriptor = static_cast<int>(fd);
    if (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) {
      ::close(descriptor);
      return S_ISDIR(info.st_mode) ? Direct::Undecided : Direct::Missing;
    }
    // O_NONBLOCK does nothing to the reads of a regular file: it may stay.
    opened.native_handle(descriptor);
    return Direct::Opened;
  }

  // The canonical path of the file to serve, inside the root; a directory gives its index.
  std::optional<fs::path> resolve(std::string_view name) const {
    if (!acceptableName(name)) return std::nullopt;
    while (name.starts_with('/')) name.remove_prefix(1);  // never an absolute path
    std::error_code ec;
    fs::path root = fs::canonical(root_, ec);
    if (ec) return std::nullopt;
    fs::path real = fs::canonical(root / fs::path(name), ec);
    if (ec || !inside(root, real)) return std::nullopt;
    fs::file_status status = fs::status(real, ec);
    if (ec) return std::nullopt;
    if (fs::is_directory(status)) {
      real = fs::canonical(real / "index.html", ec);
      if (ec || !inside(root, real)) return std::nullopt;
      status = fs::status(real, ec);
    } else if (name.ends_with('/')) {
      return std::nullopt;  // "file/" names no directory
    }
    // Anything else (a pipe, a device) could block or never end.
    if (ec || !fs::is_regular_file(status)) return std::nullopt;
    return real;
  }

  std::string contentType(const std::string& typeName, int fd) const {
    if (std::optional<std::string> type = types_.ForName(typeName)) return *type;
    char buffer[kSniffLength];
    ssize_t n = ::pread(fd, buffer, sizeof buffer, 0);
    return std::string(SniffContentType({buffer, n > 0 ? static_cast<std::size_t>(n) : 0}));
  }

  Response answer(const Request& request, boost::beast::file opened, const struct stat& info,
                  const std::string& typeName) const {
    auto size = static_cast<std::uint64_t>(info.st_size);
    SysSeconds modified{std::chrono::seconds(info.st_mtim.tv_sec)};
    std::string lastModified = FormatHttpDate(modified);

    if (notModified(request, modified)) {
      StringResponse res{beast_http::status::not_modified, request.version()};
      res.set(beast_http::field::last_modified, lastModified);
      return res;
    }

    RangeRequest range;
    auto rangeHeader = request.find(beast_http::field::range);
    if (rangeHeader != request.end() && ifRangeHolds(request, modified))
      range = ParseRange(rangeHeader->value(), size);
    if (range.kind == RangeRequest::Kind::Unsatisfiable) {
      StringResponse res = PlainAnswer(beast_http::status::range_not_satisfiable,
                                       "416 requested range not satisfiable\n", request);
      res.set(beast_http::field::content_range, "bytes */" + std::to_string(size));
      return res;
    }

    auto setFileFields = [&](auto& res) {
      res.set(beast_http::field::content_type, contentType(typeName, opened.native_handle()));
      res.set(beast_http::field::last_modified, lastModified);
      res.set(beast_http::field::accept_ranges, "bytes");
    };

    // A small file goes out with its head in one write, instead of a head and then pieces of
    // 4 KiB, each read and written on its own.
    if (range.kind == RangeRequest::Kind::Whole && request.method() == beast_http::verb::get &&
        size <= kWholeInMemory) {
      if (std::optional<std::string> content = readWhole(opened.native_handle(), size)) {
        StringResponse res{beast_http::status::ok, request.version()};
        setFileFields(res);
        res.body() = std::move(*content);
        return res;
      }
    }

    FileResponse res{beast_http::status::ok, request.version()};
    setFileFields(res);
    boost::beast::error_code ec;
    res.body().reset(std::move(opened), ec);
    if (range.kind == RangeRequest::Kind::Partial) {
      res.result(beast_http::status::partial_content);
      res.set(beast_http::field::content_range, FormatContentRange(range.range, size));
      res.content_length(range.range.Length());
    } else {
      res.content_length(size);
    }
    return res;
  }

  // "If-Modified-Since" counts only without "If-None-Match", which this handler, having no
  // entity tags, never matches.
  static bool notModified(const Request& request, SysSeconds modified) {
    if (request.find(beast_http::field::if_none_match) != request.end()) return false;
    auto header = request.find(beast_http::field::if_modified_since);
    if (header == request.end()) return false;
    std::optional<SysSeconds> since = ParseHttpDate(header->value());
    return since && modified <= *since;
  }

  // A range is served only for the version the client already holds: "If-Range" must carry the
  // exact modification date (an entity tag never matches).
  static bool ifRangeHolds(const Request& request, SysSeconds modified) {
    auto header = request.find(beast_http::field::if_range);
    if (header == request.end()) return true;
    std::optional<SysSeconds> date = ParseHttpDate(header->value());
    return date && *date == modified;
  }

  fs::path root_;
  int rootFd_;  // the root, opened once; -1 when it could not be
  MimeTypes types_;
};

}  // namespace

Handler StaticFiles(std::filesystem::path root) {
  auto server = std::make_shared<const FileServer>(std::move(root));
  // Files are opened and read on the I/O thread itself: the local disk is the one wait allowed
  // there.
  return [server](const Request& request,
                  const RouteVars& vars) -> boost::asio::awaitable<Response> {
    co_return server->Serve(request, vars.Get("*"));
  };
}

}  // namespace http
