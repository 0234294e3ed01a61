// write_temp of smf_writer.h: files in the test program's temporary folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/midi/smf_writer.h"

namespace miditest {

namespace {
// This process's folder of test files, removed when the tests end.
struct TempRoot {
  std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("voz_midi_tests-" + std::to_string(::getpid()));
  ~TempRoot() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};
TempRoot temp_root;
}  // namespace

std::string write_temp(const std::string& name, const std::vector<uint8_t>& bytes) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::filesystem::path dir = temp_root.path;
  if (info) {
    std::string test = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : test)
      if (c == '/') c = '_';
    dir /= test;
  }
  std::filesystem::create_directories(dir);
  const std::string path = (dir / name).string();
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f) {
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);  // an empty file has no data pointer
    std::fclose(f);
  }
  return path;
}

}  // namespace miditest
