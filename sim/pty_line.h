// The printer on a pseudo-terminal the sim makes (Linux): the tool opens its
// slave. The pty's master is read and written; the tool's unread bytes are
// counted on the kept slave descriptor (pty_device.h).
#pragma once

#include "printer_line.h"
#include "pty_device.h"

namespace comdireta::sim {

class PtyLine : public PrinterLine {
public:
    // Throws std::runtime_error when the pty cannot be made.
    PtyLine() = default;

    std::string where() const override { return device_.path(); }
    bool connected() const override { return true; }
    Watch watch() override { return {device_.master()}; }
    Read read() override;
    Written write(std::string_view bytes) override;
    std::optional<std::size_t> untaken() override;
    void hangUp() override { device_.close(); }

private:
    pty::PtyDevice device_;
};

}  // namespace comdireta::sim
