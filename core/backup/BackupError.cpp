/*
 * Builds the exceptions that backup code throws, each through a named factory that fixes the
 * error's kind and wording. The constructor hands the finished description to std::runtime_error,
 * so what() returns it, while the status code, raw text and object key are kept apart for code
 * that needs more than the message. Two further conditions, an unanswered request and an upload
 * that must start over, are flags set after construction, so errors of the same kind can still be
 * told apart.
 */
#include "backup/BackupError.h"

#include <sys/stat.h>

#include "common/UnicodeText.h"

namespace tessaly {
namespace {

constexpr size_t bodyCharactersShown = 400;

}  // namespace

BackupError::BackupError(Kind kind, std::string description, int statusCode, std::string text, std::string key)
    : std::runtime_error(std::move(description)),
      kind_(kind),
      statusCode_(statusCode),
      text_(std::move(text)),
      key_(std::move(key)) {}

BackupError BackupError::notConfigured(std::string text) {
  return {Kind::notConfigured, "destination not configured: " + text, 0, text, ""};
}

BackupError BackupError::http(int statusCode, std::string body) {
  // The description is finished before body is moved into the error, because head is a view into
  // body's storage. The error keeps the whole body as its text; only the description is shortened.
  std::string description = "HTTP ";
  // Only the head is measured: a store may answer with megabytes of HTML.
  const std::string_view head = std::string_view(body).substr(0, bodyCharactersShown * 32);
  // The byte cut allows 32 bytes per character shown, 400 * 32 = 12800, so plain text reaches the
  // 400-character limit well before it.
  description.append(std::to_string(statusCode))
      .append(": ")
      .append(UnicodeText::printable(UnicodeText::graphemePrefix(head, bodyCharactersShown)));
  return {Kind::http, std::move(description), statusCode, std::move(body), ""};
}

BackupError BackupError::completionRefused(int statusCode, std::string body, const std::string& code,
                                           const std::string& message) {
  constexpr size_t codeCharactersShown = 100;
  const std::string_view codeHead = std::string_view(code).substr(0, codeCharactersShown * 32);
  // With an empty code the reason is just the status, such as "HTTP 500", and any message is left
  // out of the description. With code "SlowDown" and message "Try later" it becomes "SlowDown: Try
  // later".
  std::string reason = code.empty() ? "HTTP " + std::to_string(statusCode)
                                    : UnicodeText::printable(UnicodeText::graphemePrefix(codeHead, codeCharactersShown));
  if (!code.empty() && !message.empty()) {
    const std::string_view head = std::string_view(message).substr(0, bodyCharactersShown * 32);
    reason.append(": ").append(UnicodeText::printable(UnicodeText::graphemePrefix(head, bodyCharactersShown)));
  }
  std::string description = "the storage refused to complete the upload (" + reason + "); the next backup tries again";
  return {Kind::http, std::move(description), statusCode, std::move(body), ""};
}

BackupError BackupError::transport(std::string text) {
  return {Kind::transport, "transport: " + text, 0, text, ""};
}

BackupError BackupError::noAnswer(std::string text) {
  BackupError error = transport(std::move(text));
  // The constructor takes no such flag, so it is set on the finished object; a plain transport()
  // error leaves it alone.
  error.unanswered_ = true;
  return error;
}

BackupError BackupError::noAnswerToBackup(std::string text) {
  std::string description = "the storage did not answer (" + text + "); the next backup tries again";
  // The text is moved only after the description has copied it, and stays without the added
  // wording.
  BackupError error(Kind::transport, std::move(description), 0, std::move(text), "");
  error.unanswered_ = true;
  return error;
}

BackupError BackupError::uploadReplaced(int statusCode, std::string body) {
  BackupError error(Kind::http,
                    "another backup of this archive replaced the upload under way; the next backup starts over",
                    statusCode, std::move(body), "");
  // Kind and status match an ordinary HTTP failure, so this flag is what marks the difference.
  error.startsOver_ = true;
  return error;
}

BackupError BackupError::verificationMismatch(std::string key, std::string detail) {
  std::string description = "verification failed for ";
  description.append(key).append(": ").append(detail);
  // Both strings are moved here, which is sound only because the description already holds copies.
  return {Kind::verificationMismatch, std::move(description), 0, std::move(detail), std::move(key)};
}

BackupError BackupError::plaintextLeak(std::string key) {
  std::string description = "REFUSING TO UPLOAD ";
  description.append(key).append(": the payload is not encrypted");
  return {Kind::plaintextLeak, std::move(description), 0, "", std::move(key)};
}

BackupError BackupError::cancelled() { return {Kind::cancelled, "cancelled", 0, "", ""}; }

BackupError BackupError::busy(std::string text) { return {Kind::busy, text, 0, text, ""}; }

BackupError BackupError::linkRefused(const std::string& path) {
  std::string text = "refusing to follow the symbolic link at " + path +
                     ": anyone who can write to this folder could have put it there to send the backup elsewhere. "
                     "Remove the link, then try again.";
  return {Kind::notConfigured, text, 0, text, ""};
}

BackupError BackupError::notRegularFile(const std::string& path, unsigned mode) {
  const char* what = "not a regular file";
  // The macros look only at the file type bits of mode, so permissions don't matter: 010600 is a
  // named pipe. A type matched by no branch keeps the general wording.
  if (S_ISFIFO(mode)) what = "a named pipe, not a regular file";
  else if (S_ISSOCK(mode)) what = "a socket, not a regular file";
  else if (S_ISCHR(mode) || S_ISBLK(mode)) what = "a device, not a regular file";
  else if (S_ISDIR(mode)) what = "a folder, not a regular file";
  std::string text = "refusing to use " + path + ": it is " + what +
                     ". Anyone who can write to this folder could have put it there to stall or misdirect the "
                     "backup. Remove it, then try again.";
  return {Kind::notConfigured, text, 0, text, ""};
}

}  // namespace tessaly
