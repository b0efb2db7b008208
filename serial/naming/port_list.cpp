/*
 * Builds the port table and the device list as one string. The cells are collected first, since a
 * column's width is known only when every row is there; then the rows are padded and joined.
 */
#include "port_list.h"

#include <algorithm>
#include <array>

#include "network_address.h"

namespace comdireta {

namespace {

// Only a mapping from the environment or the file has a place to show; a default one gives an
// empty cell.
std::string where(const PortMap& map, const PortMapping& m) {
    switch (m.source) {
        case MappingSource::Environment:
            return "COMDIRETA_COM" + std::to_string(m.port);
        case MappingSource::File:
            return map.file + ':' + std::to_string(m.line);
        case MappingSource::Default:
            break;
    }
    return {};
}

}  // namespace

std::string portListText(const PortMap& map, const std::vector<SerialDevice>& devices,
                         const std::function<bool(const std::string&)>& exists) {
    using Row = std::array<std::string, 5>;
    // The headings are an ordinary first row, so they count towards the widths too.
    std::vector<Row> rows{{"PORT", "DEVICE", "SOURCE", "EXISTS", "WHERE"}};
    for (const PortMapping& m : map.ports) {
        // A server is not asked: listing must not wait on the network.
        const std::string there = isNetworkDevice(m.device)                              ? "-"
                                  : (exists ? exists(m.device) : deviceExists(m.device)) ? "yes"
                                                                                         : "no";
        rows.push_back(
            {"COM" + std::to_string(m.port), m.device, sourceName(m.source), there, where(map, m)});
    }
    std::array<std::size_t, 5> width{};
    for (const Row& row : rows) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            width[i] = std::max(width[i], row[i].size());
        }
    }
    std::string text;
    for (const Row& row : rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            if (i + 1 < row.size()) {
                // Two blanks part the columns: "DEVICE" above "/dev/ttyUSB0" gets 12 - 6 + 2 = 8
                // blanks.
                line.append(width[i] - row[i].size() + 2, ' ');
            }
        }
        // An empty WHERE would leave the padding of EXISTS at the line's end. Were a line all
        // blanks, npos + 1 would wrap to 0 and clear it.
        line.erase(line.find_last_not_of(' ') + 1);
        text += line + '\n';
    }
    text += "\nSerial devices on this system:";
    if (devices.empty()) {
#ifdef _WIN32
        text += " none found (the Device Manager shows the COM ports)\n";
#else
        text += " none found (looked for /dev/serial/by-id/*, /dev/ttyUSB*, /dev/ttyACM*)\n";
#endif
        return text;
    }
    text += '\n';
    for (const SerialDevice& d : devices) {
        text += "  " + d.path + (d.target.empty() ? "" : " -> " + d.target) + '\n';
    }
    return text;
}

}  // namespace comdireta
