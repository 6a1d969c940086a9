#include "tool/StopSignals.h"

#include <signal.h>

#include "ingest/LiveDatabaseCopy.h"

namespace tessaly::qxctl::StopSignals {
namespace {

// Whatever the process is doing, on any thread, it ends right after: the
// archive is safe to cut at any point, but the copies are whole databases
// of message content that no one would remove.
void removeCopiesAndStop(int signal) {
  LiveDatabaseCopy::removeAllForStop();
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  ::sigaction(signal, &standard, nullptr);
  // Delivered with its standard action once this handler returns, so the
  // process ends by the signal, as a stopped run always has.
  ::raise(signal);
}

}  // namespace

void install() {
  for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
    struct sigaction now {};
    if (::sigaction(signal, nullptr, &now) != 0 || now.sa_handler == SIG_IGN) continue;
    struct sigaction stop {};
    stop.sa_handler = removeCopiesAndStop;
    sigemptyset(&stop.sa_mask);
    // The other stop signals wait while the copies are removed.
    sigaddset(&stop.sa_mask, SIGTERM);
    sigaddset(&stop.sa_mask, SIGHUP);
    sigaddset(&stop.sa_mask, SIGINT);
    ::sigaction(signal, &stop, nullptr);
  }
}

}  // namespace tessaly::qxctl::StopSignals
