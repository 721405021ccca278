#include "gui/open_file.h"

#include <QDesktopServices>
#include <QString>
#include <QUrl>

#include "platform/files.h"

void OpenProgramFile(const std::string& directory_name, const std::string& name) {
  std::string directory = directory_name;
  if (!directory.empty() && directory.back() != '/') directory += '/';
  const std::string path = PathOnDisk(directory, name);
  QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
}
