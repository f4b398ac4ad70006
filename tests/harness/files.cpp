/*
 * File contents move as raw bytes in one piece, and a file that cannot be opened raises
 * std::runtime_error with its path. temp_dir creates its directory on construction and keeps the
 * name in `path`, from which the destructor removes the tree.
 */
#include "tests/harness/files.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + path);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!f) throw std::runtime_error("cannot write " + path);
}

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

temp_dir::temp_dir() : temp_dir(std::filesystem::temp_directory_path().string()) {}

temp_dir::temp_dir(const std::string& parent) {
  std::string tmpl = parent + "/b64-test-XXXXXX";
  // mkdtemp writes the chosen name over the X's in place, so `tmpl` is copied to `path` only
  // afterwards.
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path = tmpl;
}

temp_dir::~temp_dir() {
  // With an error code remove_all reports failure without throwing, which would end the program
  // inside a destructor.
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}
