/*
 * Gives tests a scratch folder with a unique name, and helpers that write, alter and hash files or
 * run shell commands. The folder goes with its TempDir, so whatever uses the path must finish
 * before that. File contents are held in memory whole. Failures are thrown, except that the hash
 * returns an empty string for a file it cannot open.
 */
#include "support/TempDir.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace tessaly::test {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "tessaly-test-XXXXXX").string();
  // mkdtemp writes the unique name over the six X's, so it needs a writable buffer with a
  // terminating zero.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

TempDir::~TempDir() {
  // The error_code overloads keep a filesystem error from being thrown out of the destructor. The
  // loop grants access to a folder before increment steps into it.
  std::error_code ec;
  // Tests may leave folders without permissions behind; give them back first.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::file(const std::string& name) const { return path_ + "/" + name; }

void writeFile(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) throw std::runtime_error("could not write " + path);
}

void flipAByte(const std::string& path) {
  std::string bytes;
  {
    // The inner block closes this stream before writeFile truncates the same file.
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    bytes = ss.str();
  }
  if (bytes.empty()) throw std::runtime_error("nothing to change in " + path);
  // An XOR with a non-zero value changes the byte whatever it was, and a second call restores it.
  // In a 10-byte file index 5 changes, for example from A to a.
  bytes[bytes.size() / 2] ^= 0x20;
  writeFile(path, bytes);
}

std::string sha256OfFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string data = ss.str();
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    // High half first: 0xAF gives a, then f, so a SHA-256 comes out as 64 characters.
    out.push_back(hex[md[i] >> 4]);
    out.push_back(hex[md[i] & 15]);
  }
  return out;
}

std::string runCommand(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  if (!pipe) throw std::runtime_error("could not run " + command);
  std::string out;
  std::array<char, 4096> buf{};
  size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), pipe.get())) > 0) out.append(buf.data(), n);
  // Released from the pointer first, or its deleter would close the pipe a second time. Closing by
  // hand gives the exit status; for a pipeline that is normally the status of its last command.
  const int status = ::pclose(pipe.release());
  if (status != 0) throw std::runtime_error("command failed: " + command);
  return out;
}

}  // namespace tessaly::test
