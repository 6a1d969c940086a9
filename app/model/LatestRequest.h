#pragma once

#include <cstdint>

namespace penwold {

// "The latest request wins" for one kind of background answer of a model
// (a conversation list, a thread's pages, the key state, a link code): each
// request takes a ticket, and where its job publishes, reports progress or
// ends, the model acts on it only while isLatest(ticket). An answer that a
// later request has overtaken, or that dropAll() has made moot (the sheet
// closed, the owner changed), is never shown, whatever order the jobs
// finish in. Jobs only decides whether the model still exists; this decides
// whether the answer is still wanted. Main thread only.
class LatestRequest {
 public:
  using Ticket = uint64_t;

  // A new request: every ticket given out before it stops being the latest.
  Ticket next() { return ++latest_; }
  // No answer given out so far is wanted any more.
  void dropAll() { ++latest_; }
  bool isLatest(Ticket ticket) const { return ticket == latest_; }

 private:
  Ticket latest_ = 0;
};

}  // namespace penwold
