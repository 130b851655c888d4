/*
 * Stores the title and the desktop entry's name in Qt's static, process-wide application settings.
 */
#include "app/app_identity.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include "windows/caption.h"

namespace solvane {

void NameApplication() {
  QCoreApplication::setApplicationName(AppTitle());
  QGuiApplication::setDesktopFileName(QStringLiteral(SOLVANE_APP_ID));
}

}  // namespace solvane
