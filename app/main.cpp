// comdireta: talks directly to a fiscal printer on a serial port.

#include <QApplication>
#include <QStyleFactory>
#include <cstdio>

#include "command_line.h"
#include "display_check.h"
#include "exit_status.h"
#include "form1.h"

int main(int argc, char** argv) {
    if (const auto status = comdireta::handleCommandLine(argc, argv)) {
        return *status;
    }
    if (const auto message = comdireta::missingDisplayMessage(argc, argv)) {
        std::fprintf(stderr, "%s\n", message->c_str());
        return comdireta::kFailed;
    }
    QApplication app(argc, argv);
    // The classic look keeps the layout as it was drawn: the group box's
    // caption on its frame, the controls where their places say.
    if (qEnvironmentVariableIsEmpty("QT_STYLE_OVERRIDE")) {
        if (QStyle* style = QStyleFactory::create(QStringLiteral("Windows"))) {
            QApplication::setStyle(style);
        }
    }
    comdireta::TForm1 Form1;
    Form1.show();
    return app.exec();
}
