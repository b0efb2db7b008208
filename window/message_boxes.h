// The window's modal boxes: one OK button, captioned with the application's
// title. They run their own event loop, so the reply poll goes on while one
// is open.
#pragma once

#include <QString>

class QWidget;

namespace comdireta {

// A plain message, no icon.
void showMessage(QWidget* parent, const QString& text);

// An error that ended an operator's action: stop icon.
void showError(QWidget* parent, const QString& text);

}  // namespace comdireta
