/*
 * Finds message boxes by polling: a 1 ms timer goes through the application's top-level widgets,
 * records each newly visible box and clicks OK on the top one once its condition holds. The timer
 * also fires inside a box's own event loop, so code blocked in exec() still gets its answer.
 * waitUntil keeps that timer ticking while a test waits, since it runs the event loop between
 * checks.
 */
#include "support/box_watcher.h"

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>

namespace comdireta::test {

BoxWatcher::BoxWatcher() {
    connect(&timer_, &QTimer::timeout, this, &BoxWatcher::look);
    timer_.start(1);
}

std::vector<QString> BoxWatcher::texts() const {
    std::vector<QString> all;
    for (const auto& b : seen) {
        all.push_back(b.text);
    }
    return all;
}

QStringList memoLines(const QPlainTextEdit* memo) {
    return memo->toPlainText().split(u'\n', Qt::SkipEmptyParts);
}

int BoxWatcher::openCount() const {
    int n = 0;
    for (const auto& o : open_) {
        n += o.box ? 1 : 0;
    }
    return n;
}

void BoxWatcher::look() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(w);
        if (box == nullptr || !box->isVisible()) {
            continue;
        }
        bool known = false;
        for (const auto& o : open_) {
            known = known || o.box == box;
        }
        if (known) {
            continue;
        }
        seen.push_back({box->windowTitle(), box->icon(), box->text()});
        const int index = static_cast<int>(seen.size()) - 1;
        auto closeWhen = policy_ ? policy_(index, seen.back()) : std::function<bool()>();
        // An empty function, from no policy or from the policy itself, becomes a condition that
        // holds at once.
        open_.push_back({box, closeWhen ? closeWhen : [] { return true; }});
    }
    // Only the box on top takes input, as for a person at the keyboard.
    QWidget* top = QApplication::activeModalWidget();
    for (auto& o : open_) {
        if (o.box && o.box == top && o.closeWhen()) {
            // click() runs the box's slots before it returns; a box opened there could run look()
            // again and change open_, so the loop stops here.
            o.box->button(QMessageBox::Ok)->click();
            break;
        }
    }
    // A hidden box is forgotten, so the same object shown again counts as a new box.
    std::erase_if(open_, [](const Open& o) { return !o.box || !o.box->isVisible(); });
}

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    QElapsedTimer clock;
    clock.start();
    // Wakes the loop now and then for conditions that another thread changes.
    QTimer wake;
    wake.start(2);
    while (!condition()) {
        // The condition is tested before the clock, so one that already holds succeeds even with a
        // zero timeout.
        if (clock.elapsed() > timeout.count()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

}  // namespace comdireta::test
