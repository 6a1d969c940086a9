#pragma once

#include "app/model/ReadingServices.h"

namespace penwold {

class AppModel;

// The reading screens' services on the app-wide model.
class AppModelReading final : public ReadingServices {
  Q_OBJECT

 public:
  explicit AppModelReading(AppModel& app, QObject* parent = nullptr);
  // The app model's one instance (made on first use, a child of the model),
  // which outlives the screens that use it.
  static AppModelReading& of(AppModel& app);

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
  AppModel& app_;
};

}  // namespace penwold
