#include "display.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace comdireta {

namespace {

// 0x80 to 0x9F in the Western Windows code page, where printers' manuals and
// their technicians expect them; the five holes stay visible as U+FFFD.
constexpr char16_t kHighControls[32] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178,
};

QChar displayChar(unsigned char byte) {
    if (byte < 0x20) {
        return QChar(char16_t(0x2400 + byte));  // Control Pictures: ␀ to ␟
    }
    if (byte == 0x7F) {
        return QChar(char16_t(0x2421));
    }
    if (byte >= 0x80 && byte < 0xA0) {
        return QChar(kHighControls[byte - 0x80]);
    }
    return QChar(char16_t(byte));  // Latin-1
}

}  // namespace

QString displayBytes(const std::string& bytes) {
    QString text;
    text.reserve(static_cast<qsizetype>(bytes.size()));
    for (char c : bytes) {
        if (c == '\0') {
            break;
        }
        text += displayChar(static_cast<unsigned char>(c));
    }
    return text;
}

QString applicationTitle() {
    const QString name = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
    if (name.isEmpty()) {
        return name;
    }
    return name.left(1) + name.mid(1).toLower();
}

QString errorBoxText(const QString& text) {
    if (!text.isEmpty() && text.back().unicode() > u'.') {
        return text + u'.';
    }
    return text;
}

}  // namespace comdireta
