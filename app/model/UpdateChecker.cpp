/*
 * Fetches a version line over HTTPS on a job, compares it with the running version and hands the
 * user one sentence through finished(). check() is the entry point: it closes the gate canCheck_,
 * starts the job, and the job's last callback opens the gate again. Inside the job, verdict()
 * picks the first line of the body and compare() orders the two versions through parts(). Failures
 * travel the same way as answers, as a sentence.
 */
#include "app/model/UpdateChecker.h"

#include <sstream>
#include <stdexcept>

#include "app/model/Executor.h"
#include "backup/HttpRequest.h"
#include "backup/HttpSession.h"

namespace penwold {
namespace {

std::optional<std::vector<long>> parts(const std::string& version) {
  std::vector<long> out;
  std::string piece;
  std::istringstream in(version);
  while (std::getline(in, piece, '.')) {
    // Nine digits at most keep stol within a 32-bit long. An empty piece is refused too, so "1..2"
    // is no version, while "1.2." passes as 1 and 2 because getline yields no piece after a final
    // dot.
    if (piece.empty() || piece.size() > 9 || piece.find_first_not_of("0123456789") != std::string::npos)
      return std::nullopt;
    out.push_back(std::stol(piece));
  }
  if (out.empty()) return std::nullopt;
  return out;
}

std::string trimmed(std::string text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

std::string httpsFetch(const std::string& url) {
  tessaly::HttpRequest request;
  request.url = url;
  request.method = "GET";
  request.timeoutSeconds = 20;
  const tessaly::HttpResponse response = tessaly::HttpSession::shared()->perform(request, {});
  if (response.statusCode != 200)
    throw std::runtime_error("the update feed answered " + std::to_string(response.statusCode));
  // A version line is short; a feed that is not one is refused below.
  return std::string(response.body.begin(), response.body.begin() + std::min<size_t>(response.body.size(), 4096));
}

}  // namespace

// Members are initialised in the order the header declares them, so usable_ can read feedUrl_ and
// canCheck_ can read usable_. Keep that order. The prefix test is case-sensitive.
UpdateChecker::UpdateChecker(std::string feedUrl, std::string currentVersion, std::shared_ptr<Executor> executor,
                             Fetch fetch, QObject* parent)
    : QObject(parent),
      feedUrl_(std::move(feedUrl)),
      currentVersion_(std::move(currentVersion)),
      jobs_(std::move(executor)),
      fetch_(fetch ? std::move(fetch) : Fetch(httpsFetch)),
      // Only over HTTPS: an answer anyone on the way could forge is no answer.
      usable_(feedUrl_.rfind("https://", 0) == 0),
      canCheck_(usable_) {}

void UpdateChecker::setCanCheck(bool can) {
  if (canCheck_ == can) return;
  canCheck_ = can;
  Q_EMIT canCheckForUpdatesChanged();
}

void UpdateChecker::check() {
  if (!canCheck_) return;
  setCanCheck(false);
  // The job works on copies of the fetcher, the address and the version, so it reads no member of
  // this object while it runs.
  jobs_.start<QString>(
      Jobs::Lane::work,
      [fetch = fetch_, url = feedUrl_, current = currentVersion_](const JobToken&) {
        try {
          return verdict(fetch(url), current);
        } catch (const std::exception& error) {
          return QStringLiteral("Could not check for updates: ") + QString::fromUtf8(error.what());
        }
      },
      [this](QString message) { Q_EMIT finished(message); }, [this](const auto&) { setCanCheck(usable_); });
}

std::optional<int> UpdateChecker::compare(const std::string& a, const std::string& b) {
  const auto left = parts(a);
  const auto right = parts(b);
  if (!left || !right) return std::nullopt;
  const size_t n = std::max(left->size(), right->size());
  for (size_t i = 0; i < n; ++i) {
    // A missing part counts as 0: "1.2" equals "1.2.0", and "0.10.1" beats "0.9" because 10 > 9 at
    // the second part.
    const long x = i < left->size() ? (*left)[i] : 0;
    const long y = i < right->size() ? (*right)[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

QString UpdateChecker::verdict(const std::string& feedBody, const std::string& currentVersion) {
  // Without a newline, find gives npos and substr takes the whole body. Trimming also drops the
  // "\r" of a CRLF line end.
  const std::string newest = trimmed(feedBody.substr(0, feedBody.find('\n')));
  const std::optional<int> order = compare(newest, currentVersion);
  if (!order) return QStringLiteral("Could not check for updates: the update feed does not name a version.");
  if (*order > 0)
    return QStringLiteral("Penwold %1 is available. You have %2.")
        .arg(QString::fromStdString(newest), QString::fromStdString(currentVersion));
  // Reached for an equal version and also when the feed names an older one, so the sentence names
  // the running version, not the feed's.
  return QStringLiteral("Penwold %1 is the newest version.").arg(QString::fromStdString(currentVersion));
}

}  // namespace penwold
