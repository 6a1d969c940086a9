/*
 * Binds the state one run's owners share, and supplies its stop protocol: a flag to poll, an error
 * to throw, and a test for that error.
 */
#include "run/RunContext.h"

namespace tessaly {

// The options, registry, readers and rules are kept as references, so they must outlive this
// object.
RunContext::RunContext(const RunOptions& runOptions, TimePoint start, SourceRegistry& sourceRegistry,
                       const IngesterRegistry& readers, const FilterSet& filters)
    : options(runOptions),
      runStart(start),
      registry(sourceRegistry),
      ingesters(readers),
      filters(filters),
      filterRun(filters) {
  report.filteredOut = 0;
}

bool RunContext::stopRequested() const {
  // Without a flag the run cannot be stopped; relaxed order suffices because only the flag's own
  // value is read.
  return options.cancel != nullptr && options.cancel->load(std::memory_order_relaxed);
}

VorpError RunContext::cancelled() {
  return VorpError::cancelled(
      "the run was stopped before it finished; what it had archived is kept, and the next run reads the rest");
}

bool RunContext::isCancellation(const std::exception& e) {
  // The pointer form yields null for other exception types, which then count as ordinary failures.
  const auto* error = dynamic_cast<const VorpError*>(&e);
  return error != nullptr && error->kind() == VorpError::Kind::cancelled;
}

}  // namespace tessaly
