/*
 * Creates a unique directory with mkdtemp, under $SURVEY_TEST_TMP when it is set and non-empty,
 * else under the system temporary directory. The directory and everything in it are removed when
 * the object is destroyed. Write puts files inside it.
 */
#include "support/temp_dir.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace testsupport {

TempDir::TempDir(std::string_view prefix) {
  namespace fs = std::filesystem;
  const char* root = std::getenv("SURVEY_TEST_TMP");
  fs::path base = root != nullptr && *root != '\0' ? fs::path(root) : fs::temp_directory_path();
  fs::create_directories(base);
  // mkdtemp replaces the six trailing X's in place, hence the writable pattern.data(); "service"
  // becomes "service-" plus six random characters.
  std::string pattern = (base / (std::string(prefix) + "-XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot create a temporary directory under " + base.string());
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Uses the error_code overload, so the destructor never throws even if removal fails.
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::Write(std::string_view name, std::string_view content) const {
  std::string path = File(name);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  // A single check after the write catches both a failed open and a failed write.
  if (!out) throw std::runtime_error("cannot write " + path);
  return path;
}

}  // namespace testsupport
