#include "message_boxes.h"

#include <QMessageBox>

#include "display.h"

namespace comdireta {

namespace {

void showBox(QWidget* parent, QMessageBox::Icon icon, const QString& text) {
    QMessageBox box(parent);
    box.setWindowTitle(applicationTitle());
    box.setIcon(icon);
    // Printer bytes may hold "<": never let them be read as markup.
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
}

}  // namespace

void showMessage(QWidget* parent, const QString& text) {
    showBox(parent, QMessageBox::NoIcon, text);
}

void showError(QWidget* parent, const QString& text) {
    showBox(parent, QMessageBox::Critical, text);
}

}  // namespace comdireta
