/*
 * Turns the UTF-8 text of the shared form functions into QString, for printer bytes and the
 * application's title.
 */
#include "display.h"

#include <QCoreApplication>

#include "display_text.h"

namespace comdireta {

QString displayBytes(const std::string& bytes) {
    return QString::fromUtf8(form::displayText(bytes));
}

QString applicationTitle() {
    return QString::fromUtf8(
        form::applicationTitle(QCoreApplication::applicationFilePath().toStdString()));
}

}  // namespace comdireta
