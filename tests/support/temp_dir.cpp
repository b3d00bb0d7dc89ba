/*
 * Makes and removes a test's own directory, and moves whole files as raw bytes; failure to create,
 * write or open throws std::runtime_error.
 */
#include "tests/support/temp_dir.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace tessel::testing {

TTempDir::TTempDir() {
  namespace fs = std::filesystem;
  std::random_device device;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path candidate =
        fs::temp_directory_path() / ("tessel-test-" + std::to_string(device()));
    // False means the directory already exists, perhaps from a parallel run, so another number is
    // drawn; taking it over would mix two tests' files.
    if (fs::create_directory(candidate)) {
      path_ = candidate.string() + "/";
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary test directory");
}

TTempDir::~TTempDir() {
  // With an error code remove_all reports failure instead of throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace tessel::testing
