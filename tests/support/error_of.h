// A port call's outcome as the text the operator would read: the PortError's
// message, or "(no error)", so a table of cases can hold either.
#pragma once

#include <functional>
#include <string>

#include "port_operations.h"

namespace comdireta::test {

inline std::string errorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const PortError& e) {
        return e.what();
    }
    return "(no error)";
}

}  // namespace comdireta::test
