// Watches for the application's modal boxes, records each one, and closes
// it with its OK button when the test says so: at once by default, or once a
// condition holds, so a test can look at the window while a box is open.
#pragma once

#include <QMessageBox>
#include <QObject>
#include <QPlainTextEdit>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>
#include <vector>

namespace comdireta::test {

struct SeenBox {
    QString title;
    QMessageBox::Icon icon;
    QString text;
};

class BoxWatcher : public QObject {
public:
    // For the box numbered `index` (from 0, in the order they appeared):
    // returns the condition under which it is closed; the default closes it
    // at once. Runs inside the box's own event loop.
    using Policy = std::function<std::function<bool()>(int index, const SeenBox& box)>;

    BoxWatcher();
    void setPolicy(Policy policy) { policy_ = std::move(policy); }

    std::vector<SeenBox> seen;
    std::vector<QString> texts() const;
    int openCount() const;

private:
    void look();

    struct Open {
        QPointer<QMessageBox> box;
        std::function<bool()> closeWhen;
    };
    QTimer timer_;
    Policy policy_;
    std::vector<Open> open_;
};

// A memo's lines, as the operator reads them.
QStringList memoLines(const QPlainTextEdit* memo);

// Runs the event loop until `condition` holds or the timeout ends.
bool waitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace comdireta::test
