#pragma once

#include <cstdint>
#include <string>

namespace tessaly {

// The user's alert settings, the content of alerts.json.
struct HealthAlertSettings {
  static constexpr int64_t defaultStalenessThresholdDays = 7;

  bool enabled = true;
  int64_t stalenessThresholdDays = defaultStalenessThresholdDays;  // at least 1

  HealthAlertSettings() = default;
  // A threshold below 1 becomes 1.
  HealthAlertSettings(bool enabled, int64_t stalenessThresholdDays);

  // Never fails: a missing, unreadable or undecodable file gives the
  // defaults, and the file is left as it is.
  static HealthAlertSettings load(const std::string& path);
  // Creates the folder when needed and writes the file atomically
  // (pretty-printed, keys sorted). Throws the platform's error.
  void save(const std::string& path) const;

  friend bool operator==(const HealthAlertSettings&, const HealthAlertSettings&) = default;
};

}  // namespace tessaly
