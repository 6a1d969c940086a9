#pragma once

#include <string>
#include <string_view>

namespace tessaly::qxctl {

// Where a run of the tool writes. Each call hands over one complete text
// (a report, a JSON document, an "ERROR: " line) that is written as one
// piece, so lines from standard output and standard error never interleave
// inside a text.
//
// What comes out is always UTF-8: bytes of a text that are not (a Linux file
// name in another encoding, say) are written as U+FFFD, so one odd name never
// makes a whole report or JSON document unreadable.
class Console {
 public:
  virtual ~Console() = default;
  void writeOut(std::string_view text);
  void writeErr(std::string_view text);

 protected:
  // The text, already valid UTF-8, to its destination.
  virtual void putOut(std::string_view bytes) = 0;
  virtual void putErr(std::string_view bytes) = 0;
};

// The process's standard output and standard error (file descriptors 1 and
// 2), unbuffered. A write that fails (a closed pipe, a full disk) is dropped:
// there is nowhere left to report it, and the exit status still tells.
class StandardConsole final : public Console {
 protected:
  void putOut(std::string_view bytes) override;
  void putErr(std::string_view bytes) override;
};

// Keeps everything written, for running a command inside a test.
class CapturedConsole final : public Console {
 public:
  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

 protected:
  void putOut(std::string_view bytes) override { out_ += bytes; }
  void putErr(std::string_view bytes) override { err_ += bytes; }

 private:
  std::string out_;
  std::string err_;
};

}  // namespace tessaly::qxctl
