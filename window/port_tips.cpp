/*
 * Turns a PortMap into Portuguese text for the screen: one function describes a port and where its
 * device came from, the other lists the problems found in the file. Both build their text afresh
 * from the map and keep no state. Paths, devices and problem details are decoded from the locale's
 * 8-bit encoding, the accented literals from UTF-8.
 */
#include "port_tips.h"

namespace comdireta {

namespace {

QString path(const std::string& p) {
    return QString::fromLocal8Bit(homeShortPath(p).c_str());
}

QString portName(int n) {
    return QStringLiteral("COM%1").arg(n);
}

QString problemLine(const PortMap& map, const PortMapProblem& p) {
    using Kind = PortMapProblem::Kind;
    const QString detail = QString::fromLocal8Bit(p.detail.c_str());
    // This kind concerns the file as a whole, so it returns here without the line number that the
    // others get.
    if (p.kind == Kind::Unreadable) {
        return path(map.file) + QString::fromUtf8(": n\u00e3o pode ser lido: ") + detail;
    }
    QString what;
    switch (p.kind) {
        case Kind::Junk:
            what = QString::fromUtf8(
                       "n\u00e3o \u00e9 uma defini\u00e7\u00e3o "
                       "(COM<n>=DISPOSITIVO): \"%1\"")
                       .arg(detail);
            break;
        case Kind::UnknownPort:
            what = QStringLiteral("porta desconhecida \"%1\" (COM1 a COM%2)")
                       .arg(detail)
                       .arg(kPortCount);
            break;
        case Kind::EmptyDevice:
            what = QStringLiteral("%1 sem dispositivo").arg(portName(p.port));
            break;
        case Kind::NotAbsolute:
            what = QString::fromUtf8("%1: o dispositivo deve ser um caminho absoluto: \"%2\"")
                       .arg(portName(p.port), detail);
            break;
        case Kind::Repeated:
            what = QString::fromUtf8("%1 j\u00e1 definida na linha %2")
                       .arg(portName(p.port))
                       .arg(p.earlierLine);
            break;
        case Kind::Unreadable:
            break;
    }
    return QStringLiteral("%1:%2: %3").arg(path(map.file)).arg(p.line).arg(what);
}

}  // namespace

QString portTip(const PortMap& map, int n) {
    const PortMapping& m = map.at(n);
    QString from;
    switch (m.source) {
        case MappingSource::Environment:
            from = QString::fromUtf8("vari\u00e1vel de ambiente COMDIRETA_%1").arg(portName(n));
            break;
        case MappingSource::File:
            from = QStringLiteral("arquivo %1, linha %2").arg(path(map.file)).arg(m.line);
            break;
        case MappingSource::Default:
            from = QString::fromUtf8("padr\u00e3o");
            // Without a file name the hint would point nowhere, so the tip then says only
            // "padrão".
            if (!map.file.empty()) {
                from += QStringLiteral("; outro dispositivo em %1").arg(path(map.file));
            }
            break;
    }
    // A single arg call fills all three places in one pass, so a "%3" inside a device path stays
    // as it is.
    return QStringLiteral("%1: %2 (%3)")
        .arg(portName(n), QString::fromLocal8Bit(m.device.c_str()), from);
}

QString portMapProblemsText(const PortMap& map) {
    if (map.problems.empty()) {
        return {};
    }
    QString text = QString::fromUtf8("Linhas ignoradas no arquivo de portas:");
    for (const PortMapProblem& p : map.problems) {
        // The newline goes before each problem, so none is left trailing after the last.
        text += QLatin1Char('\n') + problemLine(map, p);
    }
    return text;
}

}  // namespace comdireta
