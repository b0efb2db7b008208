// comdireta-bench-floor: what any Qt Widgets window costs in memory here, to
// set the window's peak against. One top-level button in the style the tool
// uses; it shows itself and waits to be ended.
#include <QApplication>
#include <QPushButton>
#include <QStyleFactory>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (QStyle* style = QStyleFactory::create(QStringLiteral("Windows"))) {
        QApplication::setStyle(style);
    }
    QPushButton button(QStringLiteral("comdireta-bench floor"));
    button.setWindowTitle(QStringLiteral("comdireta-bench floor"));
    button.show();
    return app.exec();
}
