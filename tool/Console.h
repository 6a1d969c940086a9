#pragma once

#include <string>
#include <string_view>

namespace tessaly::qxctl {

// Where a run of the tool writes. Each call hands over one complete text
// (a report, a JSON document, an "ERROR: " line) that is written as one
// piece, so lines from standard output and standard error never interleave
// inside a text.
class Console {
 public:
  virtual ~Console() = default;
  virtual void writeOut(std::string_view bytes) = 0;
  virtual void writeErr(std::string_view bytes) = 0;
};

// The process's standard output and standard error (file descriptors 1 and
// 2), unbuffered. A write that fails (a closed pipe, a full disk) is dropped:
// there is nowhere left to report it, and the exit status still tells.
class StandardConsole final : public Console {
 public:
  void writeOut(std::string_view bytes) override;
  void writeErr(std::string_view bytes) override;
};

// Keeps everything written, for running a command inside a test.
class CapturedConsole final : public Console {
 public:
  void writeOut(std::string_view bytes) override { out_ += bytes; }
  void writeErr(std::string_view bytes) override { err_ += bytes; }
  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

 private:
  std::string out_;
  std::string err_;
};

}  // namespace tessaly::qxctl
