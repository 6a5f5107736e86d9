#include "ui/desktop_opener.h"

#include <QDesktopServices>
#include <QUrl>

namespace korvalo {

namespace {

bool starts_with_web_scheme(const QString& address) {
  return address.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
         address.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
}

}  // namespace

bool DesktopOpener::open(const QString& address) {
  if (!starts_with_web_scheme(address)) return false;
  const QUrl url(address, QUrl::TolerantMode);
  if (!url.isValid() || url.host().isEmpty()) return false;
  const QString scheme = url.scheme().toLower();
  // The scheme is checked again after tolerant parsing, so the address that is recorded or opened
  // is still http or https.
  if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return false;
  if (recording_) {
    recorded_ << QString::fromLatin1(url.toEncoded());
    return true;
  }
  return QDesktopServices::openUrl(url);
}

}  // namespace korvalo
