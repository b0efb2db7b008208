// The port map: the user's ports.conf and COMDIRETA_COM<n> over the
// /dev/ttyS defaults, read from a real file under a scratch XDG_CONFIG_HOME.

#include "port_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>

#include "af_com_port.h"
#include "port_list.h"
#include "serial_devices.h"
#include "support/child_process.h"
#include "support/scratch_config.h"

namespace comdireta {
namespace {

namespace fs = std::filesystem;

// Gives each test its own configuration folder and control of the environment, so that the map is
// read from real files without touching the user's own. A test writes ports.conf, sets variables,
// then loads the map or asks for a path.
class PortMapTest : public ::testing::Test {
protected:
    fs::path file() const { return scratch.portsFile(); }
    void write(const std::string& content) const { scratch.writePorts(content); }

    test::ScratchConfig scratch;
    // Refers to the environment inside `scratch`, and the paths below are also taken from it.
    // Members are initialised in the order declared, so `scratch` must stay first.
    test::ScopedEnv& env = scratch.env;
    const fs::path root = scratch.root();
    const fs::path config = scratch.config();
};

// `text` as UTF-16LE after `mark`, as PowerShell writes it.
std::string utf16(const std::string& mark, const std::string& text) {
    // Each character is followed by a zero byte, so "C" becomes 43 00. That is right for ASCII
    // text only. An empty `mark` gives UTF-16 with no byte-order mark.
    std::string out = mark;
    for (const char c : text) {
        out += c;
        out += '\0';
    }
    return out;
}

// `line` is the line of ports.conf that named the device, counted from 1 with comments and blank
// lines included. It stays 0 for a default or a variable, which have no line.
struct Expected {
    std::string device;
    MappingSource source;
    int line = 0;
};

TEST_F(PortMapTest, FileAndEnvironmentOverTheDefaults) {
    using S = MappingSource;
    // The defaults are off by one: COM<n> is /dev/ttyS<n-1>, so COM1 is ttyS0 and COM4 is ttyS3.
    const Expected d1{"/dev/ttyS0", S::Default}, d2{"/dev/ttyS1", S::Default},
        d3{"/dev/ttyS2", S::Default}, d4{"/dev/ttyS3", S::Default};
    // `ports` is indexed by port number less one. A port missing from `environment` has its
    // variable unset, which is not the same as set to an empty text. A message about the whole
    // file starts with a blank where the others have a line number.
    struct Case {
        const char* name;
        std::optional<std::string> content;  // none: no file at all
        std::map<int, std::string> environment;
        std::array<Expected, 4> ports;
        std::vector<std::string> messages;  // after "FILE:"
    };
    const Case cases[] = {
        {"no file", std::nullopt, {}, {d1, d2, d3, d4}, {}},
        {"empty file", "", {}, {d1, d2, d3, d4}, {}},
        {"one adapter",
         "# the printer's cable\n\nCOM1=/dev/serial/by-id/usb-FTDI_A1-if00-port0\n",
         {},
         {Expected{"/dev/serial/by-id/usb-FTDI_A1-if00-port0", S::File, 3}, d2, d3, d4},
         {}},
        {"blanks around name and device, CRLF, no last newline",
         "  COM2 =  /dev/ttyUSB0 \r\n\t# COM3=/dev/commented\r\nCOM4=/dev/ttyACM0",
         {},
         {d1, Expected{"/dev/ttyUSB0", S::File, 1}, d3, Expected{"/dev/ttyACM0", S::File, 3}},
         {}},
        {"environment wins over the file",
         "COM1=/dev/ttyUSB0\nCOM2=/dev/ttyUSB1\n",
         {{1, "/tmp/printer"}},
         {Expected{"/tmp/printer", S::Environment}, Expected{"/dev/ttyUSB1", S::File, 2}, d3, d4},
         {}},
        {"an empty variable does not count",
         "COM3=/dev/ttyUSB0\n",
         {{3, ""}, {4, "/dev/pts/9"}},
         {d1, d2, Expected{"/dev/ttyUSB0", S::File, 1}, Expected{"/dev/pts/9", S::Environment}},
         {}},
        {"bad lines are left out, the rest counts",
         "COM5=/dev/ttyUSB5\n"
         "COM1=\n"
         "just some words\n"
         "com2=/dev/ttyUSB2\n"
         "COM3=ttyUSB3\n"
         "COM4=/dev/ttyUSB4\n"
         "COM4=/dev/ttyUSB9\n"
         "=/dev/ttyUSB0\n"
         "COM0=/dev/ttyUSB0\n"
         "COM12=/dev/ttyUSB0\n",
         {},
         {d1, Expected{"/dev/ttyUSB2", S::File, 4}, d3, Expected{"/dev/ttyUSB4", S::File, 6}},
         {"1: unknown port \"COM5\" (COM1 to COM4)", "2: COM1 has no device",
          "3: not a mapping (COM<n>=DEVICE): \"just some words\"",
          "5: COM3: the device must be an absolute path: \"ttyUSB3\"",
          "7: COM4 is already mapped on line 6", "8: unknown port \"\" (COM1 to COM4)",
          "9: unknown port \"COM0\" (COM1 to COM4)", "10: unknown port \"COM12\" (COM1 to COM4)"}},
        {"network addresses, and ones not in their form",
         "COM1=rfc2217://shop-printer:2001\n"
         "COM2=socket://[::1]:4001\n"
         "COM3=socket://shop-printer\n"
         "COM4=rfc2217://::1:2001\n",
         {},
         {Expected{"rfc2217://shop-printer:2001", S::File, 1},
          Expected{"socket://[::1]:4001", S::File, 2}, d3, d4},
         {"3: COM3: not a network address: \"socket://shop-printer\" (socket://HOST:PORT or "
          "rfc2217://HOST:PORT, an IPv6 address in brackets)",
          "4: COM4: not a network address: \"rfc2217://::1:2001\" (socket://HOST:PORT or "
          "rfc2217://HOST:PORT, an IPv6 address in brackets)"}},
        // Windows takes a port's name in any case, and so do we everywhere.
        {"port names in any case",
         "com1=/dev/ttyUSB1\nCoM3=/dev/ttyUSB3\n",
         {},
         {Expected{"/dev/ttyUSB1", S::File, 1}, d2, Expected{"/dev/ttyUSB3", S::File, 2}, d4},
         {}},
        // Notepad starts a UTF-8 file with a byte-order mark.
        {"a UTF-8 byte-order mark",
         "\xEF\xBB\xBF" "COM1=/dev/ttyUSB1\r\nCOM2=/dev/ttyUSB2\r\n",
         {},
         {Expected{"/dev/ttyUSB1", S::File, 1}, Expected{"/dev/ttyUSB2", S::File, 2}, d3, d4},
         {}},
        // PowerShell's '>' writes UTF-16: named, never cut at its first zero byte.
        {"UTF-16 with its mark", utf16("\xFF\xFE", "COM1=/dev/ttyUSB1\r\n"),
         {},
         {d1, d2, d3, d4},
         {" the file is UTF-16 text: save it as UTF-8"}},
        {"UTF-16 without a mark", utf16("", "COM1=/dev/ttyUSB1\r\n"),
         {},
         {d1, d2, d3, d4},
         {" the file is UTF-16 text: save it as UTF-8"}},
        {"a bad line is reported even when the environment names the port",
         "COM1=\n",
         {{1, "/dev/pts/3"}},
         {Expected{"/dev/pts/3", S::Environment}, d2, d3, d4},
         {"1: COM1 has no device"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Nothing of the case before may remain, or "no file" would read an old one. An empty text
        // still writes a file, so the two cases differ.
        fs::remove_all(config);
        if (c.content) {
            write(*c.content);
        }
        // Each variable is set or unset in each case, so one from an earlier case cannot leak into
        // the next.
        for (int n = 1; n <= kPortCount; ++n) {
            const auto it = c.environment.find(n);
            // The value is wrapped because both arms of the conditional need a common type, and
            // std::nullopt has none with a plain string.
            env.set("COMDIRETA_COM" + std::to_string(n),
                    it == c.environment.end() ? std::nullopt : std::optional(it->second));
        }

        const PortMap map = loadPortMap();
        EXPECT_EQ(map.file, file().string());
        // Fatal, since the loop below looks up each of the four ports.
        ASSERT_EQ(map.ports.size(), 4u);
        for (int n = 1; n <= kPortCount; ++n) {
            SCOPED_TRACE("COM" + std::to_string(n));
            const PortMapping& m = map.at(n);
            EXPECT_EQ(m.port, n);
            EXPECT_EQ(m.device, c.ports[n - 1].device);
            EXPECT_EQ(m.source, c.ports[n - 1].source);
            EXPECT_EQ(m.line, c.ports[n - 1].line);
            // The port opens what the map says, from the same reading.
            EXPECT_EQ(TAfComPort::devicePath(n), m.device);
        }
        // Problems are compared as finished text and as a whole list, so a missing, extra or
        // misplaced message fails the case. They are expected in the order of the file's lines.
        std::vector<std::string> messages;
        for (const auto& p : map.problems) {
            messages.push_back(problemText(map.file, p));
        }
        std::vector<std::string> expected;
        for (const auto& m : c.messages) {
            expected.push_back(file().string() + ':' + m);
        }
        EXPECT_EQ(messages, expected);
    }
}

TEST_F(PortMapTest, AFileThatCannotBeReadIsReportedAndTheDefaultsStand) {
    // A folder can be opened but not read as a file, even by root, whom file permissions would not
    // stop.
    fs::create_directories(file());  // a folder where the file should be
    const PortMap map = loadPortMap();
    ASSERT_EQ(map.problems.size(), 1u);
    // The failure concerns the whole file, so no line number stands between the path and the
    // reason.
    EXPECT_EQ(problemText(map.file, map.problems[0]),
              file().string() + ": cannot be read: Is a directory");
    EXPECT_EQ(map.at(1).device, "/dev/ttyS0");
    EXPECT_EQ(map.at(1).source, MappingSource::Default);
}

TEST_F(PortMapTest, WhereTheFileIsLookedFor) {
    struct Case {
        std::optional<std::string> xdg;
        std::optional<std::string> home;
        std::string file;
    };
    // Only an absolute XDG_CONFIG_HOME counts. Unset, empty and relative values each fall back to
    // .config under the home folder. These folders need not exist, as only the path is worked out.
    const Case cases[] = {
        {"/etc/xdg-home", "/home/ana", "/etc/xdg-home/comdireta/ports.conf"},
        {std::nullopt, "/home/ana", "/home/ana/.config/comdireta/ports.conf"},
        {"", "/home/ana", "/home/ana/.config/comdireta/ports.conf"},
        {"relative/config", "/home/ana", "/home/ana/.config/comdireta/ports.conf"},
    };
    for (const Case& c : cases) {
        // Names the row in a failure, and tells an unset variable from an empty one.
        SCOPED_TRACE(c.xdg.value_or("(unset)"));
        env.set("XDG_CONFIG_HOME", c.xdg);
        env.set("HOME", c.home);
        EXPECT_EQ(portMapFilePath(), c.file);
    }
}

TEST_F(PortMapTest, TheHomeFolderIsShownAsTilde) {
    // The slash at the end is deliberate: it must neither prevent the match nor swallow the one
    // after the tilde.
    env.set("HOME", "/home/ana/");
    EXPECT_EQ(homeShortPath("/home/ana/.config/comdireta/ports.conf"),
              "~/.config/comdireta/ports.conf");
    // This path begins with the same letters as the home folder but lies outside it, so the
    // comparison has to end at a whole folder name.
    EXPECT_EQ(homeShortPath("/home/anabela/ports.conf"), "/home/anabela/ports.conf");
    EXPECT_EQ(homeShortPath("/etc/ports.conf"), "/etc/ports.conf");
}

// The file can map COM1 to COM4 only. For COM5 the default follows the same rule, n - 1, giving
// ttyS4, and the variable still wins over it.
TEST_F(PortMapTest, PortsBeyondTheFourKeepTheirVariableAndDefault) {
    write("COM1=/dev/ttyUSB0\n");
    EXPECT_EQ(TAfComPort::devicePath(5), "/dev/ttyS4");
    env.set("COMDIRETA_COM5", "/dev/pts/5");
    EXPECT_EQ(TAfComPort::devicePath(5), "/dev/pts/5");
}

TEST_F(PortMapTest, SerialDevicesAreListedFromById_ttyUSB_ttyACM) {
    const fs::path dev = root / "dev";
    fs::create_directories(dev / "serial" / "by-id");
    // Ordinary files will do, since devices are picked by name. ttyUSB1 is made before ttyUSB0 to
    // show that the list is sorted; ttyS0, tty and a ttyUSB with no number must be left out.
    for (const char* node : {"ttyUSB1", "ttyUSB0", "ttyACM0", "ttyS0", "ttyUSB", "tty"}) {
        std::ofstream(dev / node).put('\0');
    }
    // A relative link is resolved from its own folder, so two steps up from serial/by-id lead back
    // to `dev`.
    fs::create_symlink("../../ttyUSB0", dev / "serial" / "by-id" / "usb-FTDI_A1-if00-port0");
    // This link leads nowhere. It is still listed, but with an empty target.
    fs::create_symlink("../../gone", dev / "serial" / "by-id" / "usb-Prolific-if00");

    const auto devices = systemSerialDevices(dev.string());
    std::vector<std::string> listed;
    for (const auto& d : devices) {
        listed.push_back(d.path + (d.target.empty() ? "" : " -> " + d.target));
    }
    const std::string byId = (dev / "serial" / "by-id").string();
    // The by-id names come first, then ttyUSB, then ttyACM. ttyUSB0 appears twice, once as a
    // link's target and once under its own name.
    EXPECT_EQ(listed, (std::vector<std::string>{
                          byId + "/usb-FTDI_A1-if00-port0 -> " + (dev / "ttyUSB0").string(),
                          byId + "/usb-Prolific-if00",
                          (dev / "ttyUSB0").string(),
                          (dev / "ttyUSB1").string(),
                          (dev / "ttyACM0").string(),
                      }));
    // A folder that does not exist gives an empty list, not an exception.
    EXPECT_TRUE(systemSerialDevices((root / "nothing").string()).empty());
}

TEST_F(PortMapTest, ThePortListNamesDeviceSourceAndWhetherItExists) {
    write("\nCOM1=/dev/ttyUSB0\nCOM4=rfc2217://shop-printer:2001\n");
    env.set("COMDIRETA_COM3", "/tmp/printer");
    const PortMap map = loadPortMap();
    // A network device is not looked for, even where a path of its name exists.
    const auto exists = [](const std::string& path) { return !path.starts_with("/tmp/"); };
    // Compared to the last blank. The DEVICE column is as wide as its longest entry, the 27
    // characters of the network address, plus two. The row for COM2 has nothing under WHERE and
    // ends right after "yes".
    EXPECT_EQ(
        portListText(map, {{"/dev/serial/by-id/usb-FTDI_A1", "/dev/ttyUSB0"}, {"/dev/ttyUSB0", ""}},
                     exists),
        "PORT  DEVICE                       SOURCE       EXISTS  WHERE\n"
        "COM1  /dev/ttyUSB0                 file         yes     " +
            file().string() +
            ":2\n"
            "COM2  /dev/ttyS1                   default      yes\n"
            "COM3  /tmp/printer                 environment  no      COMDIRETA_COM3\n"
            "COM4  rfc2217://shop-printer:2001  file         -       " +
            file().string() +
            ":3\n"
            "\n"
            "Serial devices on this system:\n"
            "  /dev/serial/by-id/usb-FTDI_A1 -> /dev/ttyUSB0\n"
            "  /dev/ttyUSB0\n");
    EXPECT_NE(portListText(map, {}, exists).find("Serial devices on this system: none found"),
              std::string::npos);
}

TEST_F(PortMapTest, SendListsThePortsAndReportsTheFilesBadLinesOnce) {
    // The second line lacks its '=', so COM3 stays at its default and the program has something to
    // report.
    write("COM2=/dev/ttyUSB9\nCOM3 /dev/ttyUSB3\n");
    env.set("COMDIRETA_COM4", "/tmp/comdireta-nothing-here");
    // Standard error joins the output, to see the bad line's message.
    test::ChildProcess send(
        {"/bin/sh", "-c", "exec \"$0\" --list-ports 2>&1", COMDIRETA_SEND_PATH});
    // Takes the output until no more comes, so that lines() is complete before the exit status is
    // checked.
    while (send.waitForLine("", std::chrono::seconds(10))) {
    }
    // A bad line in the file is reported but does not make the listing fail.
    ASSERT_EQ(send.waitForExit(std::chrono::seconds(10)), 0);
    std::vector<std::string> lines = send.lines();
    ASSERT_GE(lines.size(), 7u);
    EXPECT_EQ(lines[0],
              "comdireta-send: " + file().string() +
                  ":2: not a mapping (COM<n>=DEVICE): \"COM3 /dev/ttyUSB3\"");
    // The message must not be repeated further down, for instance once per port.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), lines[0]), 1);
    // Whether the default devices exist depends on the machine, so the expected words are taken
    // from its own file system.
    const std::string exists1 = fs::exists("/dev/ttyS0") ? "yes" : "no";
    const std::string exists3 = fs::exists("/dev/ttyS2") ? "yes" : "no";
    // Columns are as wide as their widest entry.
    auto squeeze = [](std::string line) {
        std::string out;
        for (char c : line) {
            // Drops a blank that follows another, so "COM1   /dev" becomes "COM1 /dev". The test
            // for an empty `out` comes first because back() needs at least one character.
            if (c != ' ' || out.empty() || out.back() != ' ') {
                out += c;
            }
        }
        return out;
    };
    EXPECT_EQ(squeeze(lines[1]), "PORT DEVICE SOURCE EXISTS WHERE");
    EXPECT_EQ(squeeze(lines[2]), "COM1 /dev/ttyS0 default " + exists1);
    EXPECT_EQ(squeeze(lines[3]), "COM2 /dev/ttyUSB9 file no " + file().string() + ":1");
    EXPECT_EQ(squeeze(lines[4]), "COM3 /dev/ttyS2 default " + exists3);
    EXPECT_EQ(squeeze(lines[5]), "COM4 /tmp/comdireta-nothing-here environment no COMDIRETA_COM4");
    EXPECT_EQ(lines[6], "");
    // Only the heading is compared, as what follows it depends on the devices this machine has.
    EXPECT_TRUE(lines[7].starts_with("Serial devices on this system:")) << lines[7];
}

}  // namespace
}  // namespace comdireta
