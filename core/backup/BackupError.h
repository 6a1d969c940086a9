#pragma once

#include <stdexcept>
#include <string>

namespace tessaly {

// The error of every backup destination and of the code that drives one.
// what() is the sentence the user sees; the carried values stay whole (an
// HTTP body is cut to 400 characters in the description only). What a store
// sent is shown in the description as data: its controls, line breaks and
// format characters escaped (UnicodeText::printable), so it stays on one
// line and cannot make a line of its own.
class BackupError : public std::runtime_error {
 public:
  enum class Kind { notConfigured, http, transport, verificationMismatch, plaintextLeak, cancelled, busy };

  static BackupError notConfigured(std::string text);
  static BackupError http(int statusCode, std::string body);
  // The store refused to complete a multipart upload (http, with its status
  // and body): the description names the store's error code and message, or
  // the status when the store gave no code, and says that the next backup
  // tries again, as the upload stays recorded to be finished.
  static BackupError completionRefused(int statusCode, std::string body, const std::string& code,
                                       const std::string& message);
  static BackupError transport(std::string text);
  // The server closed the connection, or let the time limit pass, without
  // any answer: transport, described as transport is, and unanswered().
  static BackupError noAnswer(std::string text);
  // The same, where a backup met it: says that the storage did not answer
  // and that the next backup tries again, with the client's text as detail.
  static BackupError noAnswerToBackup(std::string text);
  // The store forgot an upload under way a second time in one backup (http,
  // with its status and body): another backup of the same archive, from
  // another computer of its owner, aborted it. Nothing of it is kept to
  // resume; the description says so, and startsOver() is true.
  static BackupError uploadReplaced(int statusCode, std::string body);
  static BackupError verificationMismatch(std::string key, std::string detail);
  static BackupError plaintextLeak(std::string key);
  static BackupError cancelled();
  // Another upload holds or replaced the object; the text is the whole
  // description.
  static BackupError busy(std::string text);
  // A symbolic link below a folder destination's root (notConfigured).
  static BackupError linkRefused(const std::string& path);
  // Something other than a regular file (a named pipe, a socket, a device,
  // a folder) where a folder destination keeps a file (notConfigured);
  // `mode` is its st_mode.
  static BackupError notRegularFile(const std::string& path, unsigned mode);

  Kind kind() const { return kind_; }
  // http only.
  int statusCode() const { return statusCode_; }
  // The body of http, the text of notConfigured, transport and busy, the
  // detail of verificationMismatch.
  const std::string& text() const { return text_; }
  // verificationMismatch and plaintextLeak.
  const std::string& key() const { return key_; }
  // noAnswer and noAnswerToBackup.
  bool unanswered() const { return unanswered_; }
  // uploadReplaced: the next backup starts over rather than resumes.
  bool startsOver() const { return startsOver_; }
  // A conditional write refused because the object is no longer the one
  // named (412), or because another write to it was under way (409).
  bool conditionFailed() const { return kind_ == Kind::http && (statusCode_ == 412 || statusCode_ == 409); }
  std::string description() const { return what(); }

 private:
  BackupError(Kind kind, std::string description, int statusCode, std::string text, std::string key);

  Kind kind_;
  int statusCode_;
  std::string text_;
  std::string key_;
  bool unanswered_ = false;
  bool startsOver_ = false;
};

}  // namespace tessaly
