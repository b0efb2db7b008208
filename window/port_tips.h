// The port map in the operator's words (Portuguese): what each port button's
// tooltip says, and the box that lists the lines of ports.conf that were
// left out.
#pragma once

#include <QString>

#include "port_map.h"

namespace comdireta {

// "COM1: /dev/ttyUSB0 (arquivo ~/.config/comdireta/ports.conf, linha 3)",
// "COM1: /tmp/printer (variável de ambiente COMDIRETA_COM1)",
// "COM1: /dev/ttyS0 (padrão; outro dispositivo em ~/.config/comdireta/ports.conf)".
QString portTip(const PortMap& map, int n);

// Empty when the file had no problem; otherwise a heading and one
// "FILE:LINE: o que está errado" line each.
QString portMapProblemsText(const PortMap& map);

}  // namespace comdireta
