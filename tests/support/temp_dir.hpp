#pragma once
// A fresh directory for one test's files, removed with everything in it at the end.

#include <string>
#include <string_view>

namespace testsupport {

class TempDir {
 public:
  // Under $SURVEY_TEST_TMP (the build tree's test-tmp when run by CTest), else the system's.
  explicit TempDir(std::string_view prefix = "test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return path_; }
  std::string File(std::string_view name) const { return path_ + "/" + std::string(name); }
  // Writes `content` to File(name) and gives that path.
  std::string Write(std::string_view name, std::string_view content) const;

 private:
  std::string path_;
};

}  // namespace testsupport
