#pragma once

#include <functional>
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
  // A start line of the nightly run (without its line feed), on the disk
  // before this returns: where the run's starts are kept.
  virtual void writeStart(std::string_view line) = 0;

 protected:
  // The text, already valid UTF-8, to its destination.
  virtual void putOut(std::string_view bytes) = 0;
  virtual void putErr(std::string_view bytes) = 0;
};

// The process's standard output and standard error (file descriptors 1 and
// 2), unbuffered. A write that fails (a closed pipe, a full disk) is dropped:
// there is nowhere left to report it, and the exit status still tells.
class StandardConsole final : public Console {
 public:
  // Into the starts file beside the error log standard error is appended
  // to, or standard error itself, synced (ScheduledRunLog::writeStart).
  void writeStart(std::string_view line) override;

 protected:
  void putOut(std::string_view bytes) override;
  void putErr(std::string_view bytes) override;
};

// Keeps everything written, for running a command inside a test.
class CapturedConsole final : public Console {
 public:
  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }
  // Start lines go to standard error; told after each one is written, as
  // a run would have it on the disk.
  void writeStart(std::string_view line) override {
    err_ += line;
    err_ += '\n';
    if (afterStart) afterStart(err_);
  }
  std::function<void(const std::string& errSoFar)> afterStart;

 protected:
  void putOut(std::string_view bytes) override { out_ += bytes; }
  void putErr(std::string_view bytes) override { err_ += bytes; }

 private:
  std::string out_;
  std::string err_;
};

}  // namespace tessaly::qxctl
