#include "ui/qt/drop_paths.h"

#include <QByteArray>
#include <QFile>
#include <QMimeData>
#include <QUrl>

namespace pagewash::toolkit::qt {

std::vector<std::string> LocalPathsOf(const QByteArray& uri_list) {
  // Qt's parser of the list, over our own copy of it.
  QMimeData copy;
  copy.setData(QStringLiteral("text/uri-list"), uri_list);
  const QList<QUrl> urls = copy.urls();
  std::vector<std::string> paths;
  for (const QUrl& url : urls) {
    if (!url.isLocalFile()) continue;
    // Qt counts file://server/share/a.html as local and makes it
    // //server/share/a.html, which Linux reads as /server/share/a.html.
    QUrl local = url;
    if (!local.host().isEmpty()) {
      if (local.host().compare(QLatin1String("localhost"),
                               Qt::CaseInsensitive) != 0) {
        continue;
      }
      local.setHost(QString());
    }
    const QByteArray path = QFile::encodeName(local.toLocalFile());
    // Linux allows a line feed in a name, which would split into other paths
    // in the file list; a NUL byte would cut the name short when the file is
    // opened. Either way a file the user never dropped could be written, so
    // such an entry is left out, as is one that names nothing.
    if (path.isEmpty() || path.contains('\n') || path.contains('\0')) continue;
    paths.emplace_back(path.constData(), static_cast<std::size_t>(path.size()));
  }
  return paths;
}

}  // namespace pagewash::toolkit::qt
