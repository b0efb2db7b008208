// A ports.conf: every line that is neither blank nor a comment is either a
// port's mapping or one problem, never both, never neither; what is used is
// an absolute device from the line it names; and the map a program loads at
// its start agrees with the one it looks up at each open. A UTF-8 mark at
// the start is no part of the first line; a UTF-16 file is one problem and
// no mapping.

#include <cctype>

#include "parser_checks.h"
#include "port_map.h"
#include "support/scratch_config.h"
#include "user_file.h"

namespace comdireta::fuzz {

namespace {

constexpr std::string_view kBlanks = " \t\r";

bool saysSomething(std::string_view line) {
    const auto first = line.find_first_not_of(kBlanks);
    return first != std::string_view::npos && line[first] != '#';
}

std::string mappingText(const PortMapping& m) {
    return "COM" + std::to_string(m.port) + " \"" + printable(m.device) + "\" from " +
           sourceName(m.source) + " line " + std::to_string(m.line);
}

}  // namespace

Violations checkPortsConf(std::string_view input) {
    Violations violations;
    // One folder for the whole process, its environment set once: setting a
    // variable allocates what is never freed, which would make libFuzzer
    // look for a leak after every input.
    static const test::ScratchConfig config;
    // A new file each time: ext4 writes a file truncated and written again
    // out to the disk at its close, which would make each input wait for it.
    std::filesystem::remove(config.portsFile());
    config.writePorts(std::string(input));
    const std::string path = config.portsFile().string();
    const PortMap map = loadPortMap();
    std::string_view text = input;
    if (startOfText(text) == TextEncoding::Utf16) {
        const bool onlyThat =
            map.problems.size() == 1 && map.problems[0].kind == PortMapProblem::Kind::Utf16;
        if (!onlyThat) {
            violations.push_back("a UTF-16 file not reported as one problem");
        }
        for (int n = 1; n <= kPortCount; ++n) {
            if (map.at(n).source == MappingSource::File) {
                violations.push_back("a UTF-16 file used: " + mappingText(map.at(n)));
            }
        }
        return violations;
    }
    const std::vector<std::string_view> lines = linesOf(text);
    const auto lineCount = static_cast<int>(lines.size());

    if (map.file != path) {
        violations.push_back("looked for " + map.file + ", not " + path);
    }
    if (map.ports.size() != static_cast<std::size_t>(kPortCount)) {
        violations.push_back(std::to_string(map.ports.size()) + " ports");
        return violations;
    }
    int used = 0;
    for (int n = 1; n <= kPortCount; ++n) {
        const PortMapping& m = map.at(n);
        const std::string where = mappingText(m);
        if (m.port != n) {
            violations.push_back("port " + std::to_string(n) + " holds " + where);
        }
        if (m.source == MappingSource::Default) {
            if (m.device != "/dev/ttyS" + std::to_string(n - 1) || m.line != 0) {
                violations.push_back("a default that is not the port's: " + where);
            }
        } else if (m.source == MappingSource::Environment) {
            violations.push_back("from a variable that is not set: " + where);
        } else {
            ++used;
            const bool inRange = m.line >= 1 && m.line <= lineCount;
            if (!inRange) {
                violations.push_back("from a line the file does not have: " + where);
            }
            if (m.device.empty() || m.device[0] != '/' ||
                kBlanks.find(m.device.back()) != std::string_view::npos) {
                violations.push_back("a device that is not a trimmed absolute path: " + where);
            }
            if (inRange) {
                const std::string_view line = lines[static_cast<std::size_t>(m.line - 1)];
                std::string upper(line);
                for (char& c : upper) {
                    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                }
                if (upper.find("COM" + std::to_string(n)) == std::string::npos ||
                    line.find(m.device) == std::string_view::npos) {
                    violations.push_back(where + " is not what the line says: " + printable(line));
                }
            }
        }
        const PortMapping single = portMapping(n);
        if (single.device != m.device || single.source != m.source || single.line != m.line) {
            violations.push_back("portMapping(" + std::to_string(n) + ") gives " +
                                 mappingText(single) + ", loadPortMap " + where);
        }
    }

    int previous = 0;
    for (const PortMapProblem& p : map.problems) {
        const std::string text = problemText(map.file, p);
        if (p.kind == PortMapProblem::Kind::Unreadable || p.kind == PortMapProblem::Kind::Utf16) {
            violations.push_back("a file that was written cannot be read: " + text);
            continue;
        }
        if (p.line <= previous || p.line > lineCount) {
            violations.push_back("a problem out of line order or past the end: " + text);
        } else if (!saysSomething(lines[static_cast<std::size_t>(p.line - 1)])) {
            violations.push_back("a blank or comment line reported: " + text);
        }
        previous = p.line;
        if (text.rfind(map.file + ':' + std::to_string(p.line) + ": ", 0) != 0) {
            violations.push_back("a problem that does not start with FILE:LINE: " + text);
        }
    }

    int meaningful = 0;
    for (const std::string_view line : lines) {
        meaningful += saysSomething(line) ? 1 : 0;
    }
    const int accounted = used + static_cast<int>(map.problems.size());
    if (accounted != meaningful) {
        violations.push_back(std::to_string(meaningful) + " lines that say something, " +
                             std::to_string(used) + " used and " +
                             std::to_string(map.problems.size()) + " reported");
    }
    return violations;
}

}  // namespace comdireta::fuzz
