#include "asio/run.hpp"
#include "http/static_files.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "client.hpp"
#include "http/http_date.hpp"
#include "http/router.hpp"

namespace {

using namespace httptest;
namespace beast_http = http::beast_http;
namespace fs = std::filesystem;

const std::string kDigits = "0123456789";
const std::string kPage = "<!DOCTYPE html><title>index</title>";

void writeFile(const fs::path& path, std::string_view content) {
  std::ofstream(path, std::ios::binary) << content;
}

// A served root "public" with a few files, and beside it files the handler must never reach:
//   public/index.html  digits.txt  style.css  page (HTML, no extension)  blob (binary)
//   public/sub/index.html  public/empty/  public/inside -> digits.txt
//   public/outside -> ../secret.txt  public/outdir -> ../private  secret.txt  private/x.txt
class StaticFilesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char* tmp = std::getenv("SURVEY_TEST_TMP");
    base_ = fs::path(tmp ? tmp : fs::temp_directory_path().string()) /
            ("static-files-" + std::to_string(::getpid()));
    fs::remove_all(base_);
    fs::path root = base_ / "public";
    fs::create_directories(root / "sub");
    fs::create_directories(root / "empty");
    fs::create_directories(base_ / "private");
    writeFile(root / "index.html", kPage);
    writeFile(root / "digits.txt", kDigits);
    writeFile(root / "style.css", "body{}");
    writeFile(root / "page", "<html><p>no extension</p></html>");
    writeFile(root / "blob", std::string("\x00\x01\x02\x03", 4));
    writeFile(root / "sub" / "index.html", "<p>sub</p>");
    writeFile(base_ / "secret.txt", "secret");
    writeFile(base_ / "private" / "x.txt", "private");
    fs::create_symlink("digits.txt", root / "inside");
    fs::create_symlink("../secret.txt", root / "outside");
    fs::create_symlink("../private", root / "outdir");
    writeFile(root / "big.bin", std::string(1024 * 1024, 'b'));
  }
  static void TearDownTestSuite() { fs::remove_all(base_); }

  StaticFilesTest() {
    router_.AddPrefix("/public/", http::StaticFiles(base_ / "public"));
    server_.emplace(TestOptions(), [this](const http::Request& r) { return router_.Dispatch(r); });
  }

  std::optional<http::StringResponse> get(std::string_view target, std::string_view headers = "",
                                          std::string_view method = "GET") {
    return Fetch(server_->Port(), method, target, headers);
  }

  static std::string lastModified() {
    auto time = fs::last_write_time(base_ / "public" / "digits.txt");
    auto system = std::chrono::file_clock::to_sys(time);
    return http::FormatHttpDate(std::chrono::floor<std::chrono::seconds>(system));
  }

  static inline fs::path base_;
  http::Router router_;
  std::optional<RunningServer> server_;
};

TEST_F(StaticFilesTest, ServesFilesWithTheirTypes) {
  struct Case {
    const char* target;
    const char* type;
    std::string body;
  };
  const Case cases[] = {
      {"/public/digits.txt", "text/plain; charset=utf-8", kDigits},
      {"/public/style.css", "text/css; charset=utf-8", "body{}"},
      {"/public/page", "text/html; charset=utf-8", "<html><p>no extension</p></html>"},
      {"/public/blob", "application/octet-stream", std::string("\x00\x01\x02\x03", 4)},
      {"/public/inside", "text/plain; charset=utf-8", kDigits},
      {"/public/", "text/html; charset=utf-8", kPage},
      {"/public/sub/", "text/html; charset=utf-8", "<p>sub</p>"},
      {"/public/sub", "text/html; charset=utf-8", "<p>sub</p>"},
  };
  for (const Case& c : cases) {
    std::optional<http::StringResponse> res = get(c.target);
    ASSERT_TRUE(res) << c.target;
    EXPECT_EQ(res->result(), beast_http::status::ok) << c.target;
    EXPECT_EQ((*res)[beast_http::field::content_type], c.type) << c.target;
    EXPECT_EQ(res->body(), c.body) << c.target;
    EXPECT_EQ((*res)[beast_http::field::accept_ranges], "bytes") << c.target;
  }
  std::optional<http::StringResponse> digits = get("/public/digits.txt");
  EXPECT_EQ((*digits)[beast_http::field::last_modified], lastModified());
  EXPECT_EQ((*digits)[beast_http::field::content_length], "10");
}

TEST_F(StaticFilesTest, StreamsALargeFile) {
  std::optional<http::StringResponse> res = get("/public/big.bin");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body().size(), 1024u * 1024);
  EXPECT_EQ(res->body().find_first_not_of('b'), std::string::npos);
}

TEST_F(StaticFilesTest, MissingOrOutsideIsNotFound) {
  for (const char* target :
       {"/public/missing.txt", "/public/digits.txt/", "/public/empty/", "/public/empty",
        "/public/outside", "/public/outdir/x.txt", "/public/outdir/", "/public/%00",
        "/public/digits.txt%00.css", "/public/%5C..%5Csecret.txt", "/public/sub/missing"}) {
    std::optional<http::StringResponse> res = get(target);
    ASSERT_TRUE(res) << target;
    EXPECT_EQ(res->result(), beast_http::status::not_found) << target;
    EXPECT_EQ(res->body(), "404 page not found\n") << target;
    EXPECT_EQ((*res)[beast_http::field::content_type], "text/plain; charset=utf-8") << target;
  }
}

// The router cleans every path first; called directly, the handler still refuses escapes.
TEST_F(StaticFilesTest, HandlerAloneRefusesEscapes) {
  http::Handler handler = http::StaticFiles(base_ / "public");
  std::string overlong(300, 'a');
  std::string tooLong;
  for (int i = 0; i < 60; ++i) tooLong += "sub/../";
  for (const std::string& name :
       {std::string("../secret.txt"), std::string("sub/../../secret.txt"),
        std::string("/etc/passwd"), std::string("..\\secret.txt"), std::string("digits\0.txt", 11),
        overlong, tooLong + "digits.txt", std::string("outside"), std::string("outdir/x.txt")}) {
    http::RouteVars vars;
    vars.Set("*", name);
    http::Request request{beast_http::verb::get, "/public/x", 11};
    http::Response res = asiorun::RunToEnd(handler(request, vars));
    ASSERT_TRUE(std::holds_alternative<http::StringResponse>(res)) << name;
    EXPECT_EQ(std::get<http::StringResponse>(res).result(), beast_http::status::not_found) << name;
  }
}

TEST_F(StaticFilesTest, IfModifiedSince) {
  std::optional<http::StringResponse> same =
      get("/public/digits.txt", "If-Modified-Since: " + lastModified() + "\r\n");
  ASSERT_TRUE(same);
  EXPECT_EQ(same->result(), beast_http::status::not_modified);
  EXPECT_EQ(same->body(), "");
  EXPECT_EQ((*same)[beast_http::field::last_modified], lastModified());

  for (const char* header :
       {"If-Modified-Since: Thu, 01 Jan 1970 00:00:00 GMT\r\n", "If-Modified-Since: not a date\r\n",
        "If-None-Match: \"x\"\r\nIf-Modified-Since: Fri, 01 Jan 2100 "
        "00:00:00 GMT\r\n"}) {
    std::optional<http::StringResponse> res = get("/public/digits.txt", header);
    ASSERT_TRUE(res) << header;
    EXPECT_EQ(res->result(), beast_http::status::ok) << header;
    EXPECT_EQ(res->body(), kDigits);
  }
}

TEST_F(StaticFilesTest, ByteRanges) {
  struct Case {
    std::string headers;
    beast_http::status status;
    const char* contentRange;  // "" when absent
    std::string body;
  };
  const std::string wrongDate = "If-Range: Thu, 01 Jan 1970 00:00:00 GMT\r\n";
  const Case cases[] = {
      {"Range: bytes=2-5\r\n", beast_http::status::partial_content, "bytes 2-5/10", "2345"},
      {"Range: bytes=7-\r\n", beast_http::status::partial_content, "bytes 7-9/10", "789"},
      {"Range: bytes=-3\r\n", beast_http::status::partial_content, "bytes 7-9/10", "789"},
      {"Range: bytes=8-100\r\n", beast_http::status::partial_content, "bytes 8-9/10", "89"},
      {"Range: bytes=0-0\r\n", beast_http::status::partial_content, "bytes 0-0/10", "0"},
      {"Range: bytes=10-\r\n", beast_http::status::range_not_satisfiable, "bytes */10",
       "416 requested range not satisfiable\n"},
      {"Range: bytes=0-1,4-5\r\n", beast_http::status::ok, "", kDigits},
      {"Range: lines=1-2\r\n", beast_http::status::ok, "", kDigits},
      {"Range: bytes=2-5\r\n" + wrongDate, beast_http::status::ok, "", kDigits},
      {"Range: bytes=2-5\r\nIf-Range: " + lastModified() + "\r\n",
       beast_http::status::partial_content, "bytes 2-5/10", "2345"},
  };
  for (const Case& c : cases) {
    std::optional<http::StringResponse> res = get("/public/digits.txt", c.headers);
    ASSERT_TRUE(res) << c.headers;
    EXPECT_EQ(res->result(), c.status) << c.headers;
    EXPECT_EQ((*res)[beast_http::field::content_range], c.contentRange) << c.headers;
    EXPECT_EQ(res->body(), c.body) << c.headers;
    EXPECT_EQ((*res)[beast_http::field::content_length], std::to_string(c.body.size()));
  }
}

TEST_F(StaticFilesTest, HeadAndOtherMethods) {
  Connection connection(server_->Port());
  ASSERT_TRUE(connection.Send(RequestText("HEAD", "/public/digits.txt")));
  std::optional<http::StringResponse> head = connection.Read(5s, true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->result(), beast_http::status::ok);
  EXPECT_EQ((*head)[beast_http::field::content_length], "10");
  EXPECT_EQ((*head)[beast_http::field::content_type], "text/plain; charset=utf-8");
  ASSERT_TRUE(connection.Send(RequestText("HEAD", "/public/digits.txt", "Range: bytes=1-2\r\n")));
  head = connection.Read(5s, true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->result(), beast_http::status::partial_content);
  EXPECT_EQ((*head)[beast_http::field::content_length], "2");
  // No body followed either head: the next answer reads cleanly.
  ASSERT_TRUE(connection.Send(RequestText("GET", "/public/style.css")));
  std::optional<http::StringResponse> next = connection.Read();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->body(), "body{}");

  std::optional<http::StringResponse> post = get("/public/digits.txt", "", "POST");
  ASSERT_TRUE(post);
  EXPECT_EQ(post->result(), beast_http::status::method_not_allowed);
  EXPECT_EQ((*post)[beast_http::field::allow], "GET, HEAD");
}

}  // namespace
