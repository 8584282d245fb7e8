// "/public/" through the real service: whatever the name, nothing outside public/ is served,
// neither through encoded dots, slashes or backslashes, NUL, overlong names, nor through
// symbolic links inside public/ that point outside (the working directory holds such links).

#include <gtest/gtest.h>

#include "hostile/service.hpp"

namespace hostiletest {
namespace {

using PublicTest = HostileTest;

TEST_F(PublicTest, NothingOutsidePublicIsServed) {
  std::string manySegments;
  for (int i = 0; i < 300; ++i) manySegments += "a/";
  struct Case {
    std::string target;
    int status;
    std::string location;  // for a 301
  };
  const Case cases[] = {
      // A file of public/, and a link that stays inside it: served.
      {"/public/style.css", 200, ""},
      {"/public/link-in", 200, ""},
      // Links inside public/ that point outside it.
      {"/public/link-out", 404, ""},
      {"/public/abs-out", 404, ""},
      {"/public/dir-out/secret.txt", 404, ""},
      {"/public/dir-out/", 404, ""},
      {"/public/up/outside.txt", 404, ""},
      {"/public/up/templates/base.html", 404, ""},
      // Dots, plain or encoded, are cleaned away first: the answer is a redirect, never a file.
      {"/public/../outside.txt", 301, "/outside.txt"},
      {"/public/%2e%2e/outside.txt", 301, "/outside.txt"},
      {"/public/.%2E/outside.txt", 301, "/outside.txt"},
      {"/public/..%2foutside.txt", 301, "/outside.txt"},
      {"/public/%2e%2e%2f%2e%2e%2fetc%2fpasswd", 301, "/etc/passwd"},
      {"/public/%2fetc%2fpasswd", 301, "/public/etc/passwd"},
      {"/public//etc/passwd", 301, "/public/etc/passwd"},
      {"http://127.0.0.1:3000/public/../outside.txt", 301, "/outside.txt"},
      // Backslashes are no separators here, and are refused outright.
      {"/public/..%5coutside.txt", 404, ""},
      {"/public/%5c..%5c..%5coutside.txt", 404, ""},
      {"/public/..\\outside.txt", 404, ""},
      // NUL, overlong UTF-8 dots, names too long.
      {"/public/style.css%00", 404, ""},
      {"/public/style.css%00.txt", 404, ""},
      {"/public/%00", 404, ""},
      {"/public/%c0%ae%c0%ae/outside.txt", 404, ""},
      {"/public/%e0%80%ae%e0%80%ae/outside.txt", 404, ""},
      {"/public/" + std::string(300, 'a'), 404, ""},
      {"/public/" + manySegments + "x", 404, ""},
      // The directory itself has no index page.
      {"/public/", 404, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target.substr(0, 80));
    RawAnswer answer = Exchange(c.target);
    ASSERT_NE(answer.status, 0) << "no answer";
    EXPECT_EQ(answer.status, c.status) << answer.head;
    EXPECT_EQ(answer.body.find(kOutsideContent), std::string::npos);
    EXPECT_EQ(answer.body.find("root:"), std::string::npos);
    EXPECT_EQ(answer.body.find("{{define"), std::string::npos);
    if (c.status == 301) {
      EXPECT_EQ(answer.Header("Location"), c.location);
      EXPECT_EQ(answer.body, "");
    }
    if (c.status == 404) {
      EXPECT_EQ(answer.body, "404 page not found\n");
      EXPECT_EQ(answer.Header("Content-Type"), "text/plain; charset=utf-8");
    }
  }
}

}  // namespace
}  // namespace hostiletest
