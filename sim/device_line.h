// The printer on a device it is given (--device): a serial port cabled to
// the machine under test, one end of a virtual pair, or any name the other
// programs take for a port (COM<n> through the port map, socket:// and
// rfc2217:// as a client of a device server). It is opened through the
// project's port (af_com_port.h), as the tool opens one: exclusive, 9600 8N2,
// raw; so it is portable wherever the port is.
#pragma once

#include <memory>

#include "af_com_port.h"
#include "printer_line.h"

namespace comdireta::sim {

// A port number the name stands for: "COM1" to "COM4" in any case, which the
// port map resolves; nothing for any other name, taken as the device itself.
std::optional<int> portNumberOf(std::string_view device);

class DeviceLine : public PrinterLine {
public:
    explicit DeviceLine(std::string device);

    // Opens the device. Throws PortError as OpenPort does.
    void open();
    bool isOpen() const { return port_.isOpen(); }

    // The name given ("COM2" stays so: a script takes the last word of the
    // "printer on" line; a failure to open names the device behind it).
    std::string where() const override;
    // What to say when open() failed with `error`.
    std::string openFailure(const PortError& error) const;

    bool connected() const override { return port_.isOpen(); }
    // Windows: the port's input signal (TAfComPort::armInputSignal).
    Watch watch() override;
    Read read() override;
    Written write(std::string_view bytes) override;
    std::optional<std::size_t> untaken() override;
    // The port's buffer fills and empties behind its own thread.
    bool signalsRoom() const override { return false; }
    void hangUp() override { port_.ClosePort(); }

private:
    std::string device_;
    std::optional<int> number_;
    TAfComPort port_;
    // The loss that arming the input signal saw (the port is closed by then):
    // the next read tells it.
    std::optional<PortError> lost_;
};

}  // namespace comdireta::sim
