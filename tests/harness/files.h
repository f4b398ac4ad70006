// Small file helpers for tests: whole files in and out, whether a path is
// there, and a temporary directory that cleans up after itself.
#pragma once

#include <string>

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);

// Whether anything is at `path`: a symbolic link counts as itself, so a
// dangling one counts too.
bool exists(const std::string& path);

// A fresh empty directory under the system's temporary directory, removed
// with everything in it when the object goes.
struct temp_dir {
  std::string path;
  temp_dir();
  explicit temp_dir(const std::string& parent);  // under another directory
  ~temp_dir();
  std::string operator/(const std::string& name) const { return path + "/" + name; }
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;
};
