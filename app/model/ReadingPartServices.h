#pragma once

#include "app/model/ReadingServices.h"

namespace penwold {

class AppState;
class ReadingModel;
class SourcesModel;

// The reading screens' services on the program's reading and sources parts
// and the shared state.
class ReadingPartServices final : public ReadingServices {
  Q_OBJECT

 public:
  ReadingPartServices(AppState& state, SourcesModel& sources, ReadingModel& reading, QObject* parent = nullptr);
  // The one instance over this state (made on first use, a child of the
  // state), which outlives the screens that use it.
  static ReadingPartServices& of(AppState& state, SourcesModel& sources, ReadingModel& reading);

  std::vector<std::string> owners() const override;
  bool hasSources() const override;
  bool isRunning() const override;
  std::string archiveRoot() const override;
  tessaly::ResolvedName resolve(const std::string& handle) const override;
  NameResolver nameResolver() const override;
  void setOwnName(const std::string& handle, const std::string& name) override;
  void removeOwnName(const std::string& handle) override;
  void goToSources() override;
  void scanAll() override;
  void reportError(const QString& text) override;

 private:
  AppState& state_;
  SourcesModel& sources_;
  ReadingModel& reading_;
};

}  // namespace penwold
