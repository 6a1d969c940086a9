#pragma once

#include <QObject>
#include <QString>

#include <memory>
#include <optional>
#include <string>

#include "app/model/Executor.h"
#include "app/model/Jobs.h"
#include "app/ports/Workspace.h"

namespace penwold {

// Opens an attachment's stored bytes in the desktop's default program
// without handing it the archive's own object: the bytes are copied (off the
// main thread) into a private temporary folder as a read-only file named
// after the sanitised original name, and that copy is opened. The copies
// live in one folder per app run and go when the opener goes.
class AttachmentOpener final : public QObject {
  Q_OBJECT

 public:
  AttachmentOpener(std::shared_ptr<Executor> executor, std::shared_ptr<Workspace> workspace,
                   QObject* parent = nullptr);
  ~AttachmentOpener() override;

  // Copies `objectFile` and opens the copy. `contentHash` keeps copies of
  // different contents with the same name apart.
  void open(const std::string& objectFile, const std::string& contentHash,
            const std::optional<std::string>& originalFilename);
  // Shows the stored object in the file manager (nothing is opened).
  void showInFolder(const std::string& objectFile);

  // Makes the copy and returns its path; throws std::runtime_error. For the
  // background job and tests.
  static std::string makeCopy(const std::string& folder, const std::string& objectFile,
                              const std::string& contentHash, const QString& name);

 Q_SIGNALS:
  // The copy was handed to the desktop (its path).
  void opened(const QString& path);

 private:
  std::string folder();

  Jobs jobs_;
  std::shared_ptr<Workspace> workspace_;
  std::string folder_;
};

}  // namespace penwold
