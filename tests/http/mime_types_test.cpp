#include "http/mime_types.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

namespace {

namespace fs = std::filesystem;

fs::path writeTypesFile() {
  fs::path path = fs::temp_directory_path() / ("mime-types-test-" + std::to_string(::getpid()));
  std::ofstream(path) << "# comment line\n"
                         "application/x-thing\tthing THG   # trailing comment\n"
                         "text/x-notes\t\tnotes\n"
                         "text/html\t\thtml htm shtml\n"
                         "application/javascript js\n"
                         "no-slash ext\n"
                         "application/only-a-type\n";
  return path;
}

TEST(MimeTypes, BuiltInTableWinsAndTheSystemFileCompletesIt) {
  fs::path file = writeTypesFile();
  http::MimeTypes types(file);
  fs::remove(file);
  struct Case {
    const char* name;
    const char* type;  // nullptr: unknown
  };
  const Case cases[] = {
      {"index.html", "text/html; charset=utf-8"},
      {"site.CSS", "text/css; charset=utf-8"},
      {"app.js", "text/javascript; charset=utf-8"},
      {"mod.mjs", "text/javascript; charset=utf-8"},
      {"data.json", "application/json"},
      {"logo.svg", "image/svg+xml"},
      {"a.png", "image/png"},
      {"a.jpg", "image/jpeg"},
      {"a.jpeg", "image/jpeg"},
      {"a.gif", "image/gif"},
      {"a.webp", "image/webp"},
      {"favicon.ico", "image/x-icon"},
      {"f.woff", "font/woff"},
      {"f.woff2", "font/woff2"},
      {"notes.txt", "text/plain; charset=utf-8"},
      {"feed.xml", "text/xml; charset=utf-8"},
      {"doc.pdf", "application/pdf"},
      {"m.wasm", "application/wasm"},
      {"dir/x.thing", "application/x-thing"},
      {"x.thg", "application/x-thing"},
      {"a.notes", "text/x-notes; charset=utf-8"},
      {"page.shtml", "text/html; charset=utf-8"},
      {"x.ext", nullptr},
      {"README", nullptr},
      {"trailing.", nullptr},
      {"dir.d/file", nullptr},
  };
  for (const Case& c : cases) {
    std::optional<std::string> type = types.ForName(c.name);
    if (c.type)
      EXPECT_EQ(type, c.type) << c.name;
    else
      EXPECT_FALSE(type) << c.name << " -> " << *type;
  }
}

TEST(MimeTypes, WithoutASystemFileTheBuiltInTableStands) {
  http::MimeTypes types("/nonexistent/mime.types");
  EXPECT_EQ(types.ForName("a.css"), "text/css; charset=utf-8");
  EXPECT_FALSE(types.ForName("a.thing"));
}

}  // namespace
