// The real port's choice, for the handlers (FormActions).
#pragma once

#include "af_com_port.h"
#include "form_actions.h"

namespace comdireta::form {

class ComPortChoice : public PortChoice {
public:
    explicit ComPortChoice(TAfComPort& port) : port_(port) {}
    void SelectPort(int n) override { port_.SelectPort(n); }
    bool isOpen() const override { return port_.isOpen(); }

private:
    TAfComPort& port_;
};

}  // namespace comdireta::form
