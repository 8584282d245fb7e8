#pragma once
// Prometheus's own checker of the text exposition format, for the tests of the metrics.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace testsupport {

// Debian's prometheus package installs it here; the tests skip where it is absent.
inline constexpr const char* kPromtool = "/usr/bin/promtool";

struct PromtoolCheck {
  int status = -1;  // -1 when promtool could not be run
  std::string output;
};

// Pipes the text into "promtool check metrics"; its exit status and what it wrote.
inline PromtoolCheck CheckWithPromtool(const std::string& exposition) {
  std::string outputPath =
      (std::filesystem::temp_directory_path() / "promtool-check-XXXXXX").string();
  int fd = ::mkstemp(outputPath.data());
  if (fd < 0) return {};
  ::close(fd);
  std::string command = std::string(kPromtool) + " check metrics >" + outputPath + " 2>&1";
  PromtoolCheck check;
  if (FILE* pipe = ::popen(command.c_str(), "w")) {
    std::fwrite(exposition.data(), 1, exposition.size(), pipe);
    check.status = ::pclose(pipe);
  }
  std::ifstream file(outputPath);
  std::ostringstream output;
  output << file.rdbuf();
  check.output = output.str();
  std::filesystem::remove(outputPath);
  return check;
}

}  // namespace testsupport
