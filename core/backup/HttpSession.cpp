#include "backup/HttpSession.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "backup/BackupError.h"

namespace tessaly {
namespace {

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Collected {
  CURL* handle = nullptr;
  HttpResponse response;
  size_t maxBodyBytes = 0;
  bool tooLarge = false;
};

// A part read back is 16 MiB: grown by doubling, the body would briefly hold
// it twice. The announced length sizes it once, but only up to what this
// request accepts (or a bound), since a server may announce anything.
void reserveAnnounced(Collected& collected) {
  constexpr curl_off_t bound = curl_off_t{64} << 20;
  curl_off_t announced = -1;
  if (curl_easy_getinfo(collected.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) != CURLE_OK) return;
  if (announced <= 0) return;
  curl_off_t limit = bound;
  if (collected.maxBodyBytes != 0) limit = std::min(limit, static_cast<curl_off_t>(collected.maxBodyBytes));
  collected.response.body.reserve(static_cast<size_t>(std::min(announced, limit)));
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* collected = static_cast<Collected*>(user);
  if (collected->maxBodyBytes != 0 && size * count > collected->maxBodyBytes - collected->response.body.size()) {
    // Returning less than was handed over makes curl end the transfer.
    collected->tooLarge = true;
    return 0;
  }
  if (collected->response.body.empty()) reserveAnnounced(*collected);
  collected->response.body.insert(collected->response.body.end(), reinterpret_cast<uint8_t*>(data),
                                  reinterpret_cast<uint8_t*>(data) + size * count);
  return size * count;
}

std::string trimmed(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* collected = static_cast<Collected*>(user);
  const std::string_view line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new status line: anything gathered belonged to an interim answer.
    collected->response.headers.clear();
  } else if (const size_t colon = line.find(':'); colon != std::string_view::npos) {
    collected->response.headers.emplace_back(trimmed(line.substr(0, colon)), trimmed(line.substr(colon + 1)));
  }
  return size * count;
}

using Clock = std::chrono::steady_clock;

// What the transfer callback needs to judge a cancellation.
struct CancelWatch {
  const HttpRequest* request = nullptr;
  curl_off_t moved = -1;
  Clock::time_point lastMoved;
  // The body's course while it is handed to the socket: (time, bytes
  // handed) at the first byte, then at most every sampleEvery, and when
  // the last byte went. Every other sample is dropped whenever there are
  // too many, the spacing doubled, so a transfer of hours keeps a few
  // hundred.
  std::vector<std::pair<Clock::time_point, curl_off_t>> handed;
  Clock::duration sampleEvery = std::chrono::milliseconds(10);
  bool handedOver = false;
  // How long the store may stay silent once the whole body is handed over.
  Clock::duration answerGrace{};

  void noteHanded(Clock::time_point now, curl_off_t bytes, bool last) {
    if (!handed.empty() && (handed.back().second == bytes || (!last && now - handed.back().first < sampleEvery)))
      return;
    handed.emplace_back(now, bytes);
    if (handed.size() < 512) return;
    const auto newest = handed.back();
    size_t kept = 1;
    for (size_t i = 2; i + 1 < handed.size(); i += 2) handed[kept++] = handed[i];
    handed.resize(kept);
    handed.push_back(newest);
    sampleEvery *= 2;
  }
};

// Handing the last byte to the socket is not the store having it: the
// socket's buffers, and those of any proxy on the way, still hold what the
// link has not carried, and draining them moves no byte this side can see.
// Once the link is full, bytes are handed over only as fast as it carries
// them, so the rate over the later half of the handing over is the link's,
// and what it did not carry by the end is what was still in flight:
// everything handed, less the rate times the time it took. That drains in
// inFlight / rate; the store's own answer gets answerAllowance beyond it,
// and a cap keeps a store that took it all and went silent from holding a
// stop for long. A body handed over in one go shows no rate: only the
// allowance.
Clock::duration graceAfterHandingOver(const std::vector<std::pair<Clock::time_point, curl_off_t>>& handed) {
  const std::chrono::duration<double> allowance = std::chrono::milliseconds(HttpRequest::answerAllowanceMilliseconds);
  const std::chrono::duration<double> cap = std::chrono::milliseconds(HttpRequest::answerGraceCapMilliseconds);
  const Clock::time_point firstAt = handed.front().first;
  const auto [lastAt, total] = handed.back();
  const std::chrono::duration<double> took = lastAt - firstAt;
  std::chrono::duration<double> grace = allowance;
  if (took.count() > 0) {
    const auto halfway = firstAt + std::chrono::duration_cast<Clock::duration>(took / 2);
    auto from = handed.begin();
    for (auto it = handed.begin(); it != handed.end() && it->first <= halfway; ++it) from = it;
    const double rate = static_cast<double>(total - from->second) /
                        std::chrono::duration<double>(lastAt - from->first).count();
    const double inFlight = static_cast<double>(total) - rate * took.count();
    if (rate > 0 && inFlight > 0) grace += std::chrono::duration<double>(inFlight / rate);
  }
  return std::chrono::duration_cast<Clock::duration>(std::min(grace, cap));
}

// Called by curl while the transfer runs, even when no byte moves; non-zero
// ends it.
int onTransferInfo(void* user, curl_off_t, curl_off_t downloaded, curl_off_t uploadTotal, curl_off_t uploaded) {
  auto* watch = static_cast<CancelWatch*>(user);
  const auto now = Clock::now();
  if (downloaded + uploaded != watch->moved) {
    watch->moved = downloaded + uploaded;
    watch->lastMoved = now;
  }
  if (uploaded > 0 && !watch->handedOver) {
    watch->handedOver = uploadTotal > 0 && uploaded >= uploadTotal;
    watch->noteHanded(now, uploaded, watch->handedOver);
    if (watch->handedOver) watch->answerGrace = graceAfterHandingOver(watch->handed);
  }
  if (!watch->request->isCancelled()) return 0;
  if (!watch->request->finishWhileMoving) return 1;
  const Clock::duration idle =
      watch->handedOver ? watch->answerGrace : std::chrono::milliseconds(HttpRequest::idleAfterCancelMilliseconds);
  return now - watch->lastMoved >= idle ? 1 : 0;
}

struct EasyHandle {
  CURL* handle = curl_easy_init();
  curl_slist* headers = nullptr;
  ~EasyHandle() {
    curl_slist_free_all(headers);
    if (handle) curl_easy_cleanup(handle);
  }
  void addHeader(const std::string& line) {
    if (curl_slist* grown = curl_slist_append(headers, line.c_str())) headers = grown;
  }
};

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (auto it = headers.rbegin(); it != headers.rend(); ++it) {
    if (equalsIgnoringAsciiCase(it->first, name)) return it->second;
  }
  return std::nullopt;
}

HttpSession::HttpSession(Options options) : options_(std::move(options)) {
  globalInit();
}

std::shared_ptr<HttpSession> HttpSession::shared() {
  static const auto session = std::make_shared<HttpSession>();
  return session;
}

HttpResponse HttpSession::perform(const HttpRequest& request, std::span<const uint8_t> body) const {
  EasyHandle easy;
  if (!easy.handle) throw BackupError::transport("cannot start an HTTP transfer");
  CURL* h = easy.handle;
  Collected collected;
  collected.handle = h;
  collected.maxBodyBytes = request.maxResponseBytes;
  char errorText[CURL_ERROR_SIZE] = {0};
  const std::string method = request.method.empty() ? "GET" : request.method;

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // Never verbose: the trace would carry the Authorization field.
  curl_easy_setopt(h, CURLOPT_VERBOSE, 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (options_.caFile) curl_easy_setopt(h, CURLOPT_CAINFO, options_.caFile->c_str());
  // An idle limit, not a limit on the whole transfer: a slow link may take
  // minutes over a 16 MiB part and still be healthy.
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, request.timeoutSeconds);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, request.timeoutSeconds);
  if (request.totalTimeoutMilliseconds > 0) {
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, request.totalTimeoutMilliseconds);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, request.totalTimeoutMilliseconds);
  }
  CancelWatch watch;
  watch.request = &request;
  watch.lastMoved = Clock::now();
  if (request.isCancelled) {
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onTransferInfo);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &watch);
  }
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &collected);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &collected);

  if (method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (method == "GET" && body.empty()) {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    if (!body.empty() || method == "POST" || method == "PUT") {
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.empty() ? "" : reinterpret_cast<const char*>(body.data()));
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    }
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  bool hasContentType = false;
  for (const auto& [name, value] : request.headers) {
    if (equalsIgnoringAsciiCase(name, "content-type")) hasContentType = true;
    easy.addHeader(value.empty() ? name + ";" : name + ": " + value);
  }
  // Fields curl would otherwise add on its own.
  if (!hasContentType) easy.addHeader("Content-Type:");
  easy.addHeader("Expect:");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, easy.headers);

  const CURLcode code = curl_easy_perform(h);
  if (collected.tooLarge) {
    throw BackupError::transport("the answer is longer than " + std::to_string(request.maxResponseBytes) + " bytes");
  }
  if (code == CURLE_ABORTED_BY_CALLBACK && request.isCancelled) throw BackupError::cancelled();
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (code != CURLE_OK) {
    std::string text = curl_easy_strerror(code);
    if (errorText[0] != '\0') text += std::string(" (") + errorText + ")";
    // A connection closed, or a time limit passed, before any answer began.
    if (code == CURLE_GOT_NOTHING || (code == CURLE_OPERATION_TIMEDOUT && status == 0))
      throw BackupError::noAnswer(text);
    throw BackupError::transport(text);
  }
  if (status < 100) throw BackupError::transport("non-HTTP response");
  collected.response.statusCode = static_cast<int>(status);
  return std::move(collected.response);
}

}  // namespace tessaly
