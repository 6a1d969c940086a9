#pragma once

#include <string>

namespace tessaly::test {

// A fresh folder under the system's temporary folder, removed with
// everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const;

 private:
  std::string path_;
};

// Writes bytes to a file, creating its folders.
void writeFile(const std::string& path, const std::string& bytes);

// Changes one byte of a file in place (its middle one) and keeps its size,
// as a failing disk does.
void flipAByte(const std::string& path);

// SHA-256 of a file's bytes in hex, or "" when it cannot be read.
std::string sha256OfFile(const std::string& path);

// Runs a shell command and returns its standard output; throws on failure.
std::string runCommand(const std::string& command);

}  // namespace tessaly::test
