// The port map on Windows: %APPDATA%\comdireta\ports.conf and
// COMDIRETA_COM<n> over the \\.\COM<n> defaults, read from a real file in
// the Wine prefix of run_under_wine.sh, whose COM1 is the virtual printer
// and COM9 nothing.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "af_com_port.h"
#include "exchange.h"
#include "form_logic.h"
#include "port_list.h"
#include "port_map.h"
#include "serial_devices.h"
#include "win32_text.h"

namespace comdireta {
namespace {

namespace fs = std::filesystem;

class PortsFile : public ::testing::Test {
protected:
    void SetUp() override {
        const wchar_t* appData = _wgetenv(L"APPDATA");
        ASSERT_NE(appData, nullptr);
        file_ = fs::path(appData) / L"comdireta" / L"ports.conf";
        fs::create_directories(file_.parent_path());
    }
    // The other tests of the run see the defaults again.
    void TearDown() override {
        std::error_code ignored;
        fs::remove(file_, ignored);
        _wputenv_s(L"COMDIRETA_COM4", L"");
    }
    void write(const std::string& content) { std::ofstream(file_, std::ios::binary) << content; }

    fs::path file_;
};

TEST_F(PortsFile, ThePortsFileAndTheVariableOverTheDefaults) {
    write(
        "# the printer's adapter\r\n"
        "COM3 = COM1\r\n"
        "COM1=\\\\.\\COM9\r\n"
        "COM2=C:\\printer\r\n"
        "COM4=COM5\r\n"
        "COM2=relative\\port\r\n");
    _wputenv_s(L"COMDIRETA_COM4", L"COM9");
    const PortMap map = loadPortMap();
    EXPECT_EQ(map.file, utf8Text(file_.wstring()));
    const std::pair<std::string, MappingSource> expected[] = {
        {"\\\\.\\COM9", MappingSource::File},
        {"\\\\.\\COM2", MappingSource::Default},
        {"COM1", MappingSource::File},
        {"COM9", MappingSource::Environment},
    };
    for (int n = 1; n <= kPortCount; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(map.at(n).device, expected[n - 1].first);
        EXPECT_EQ(map.at(n).source, expected[n - 1].second);
    }
    // A path to a file, and one relative to wherever the program started,
    // name no port.
    ASSERT_EQ(map.problems.size(), 2u);
    EXPECT_EQ(map.problems[0].line, 4);
    EXPECT_EQ(map.problems[0].kind, PortMapProblem::Kind::NotAbsolute);
    EXPECT_EQ(map.problems[1].line, 6);
    EXPECT_EQ(map.problems[1].kind, PortMapProblem::Kind::NotAbsolute);

    // The operator reads the folder by its usual name.
    EXPECT_EQ(form::portTip(map, 3),
              "COM3: COM1 (arquivo %APPDATA%\\comdireta\\ports.conf, linha 2)");
    EXPECT_EQ(form::portTip(map, 4), "COM4: COM9 (vari\u00e1vel de ambiente COMDIRETA_COM4)");
    EXPECT_EQ(form::portTip(map, 2),
              "COM2: \\\\.\\COM2 (padr\u00e3o; outro dispositivo em "
              "%APPDATA%\\comdireta\\ports.conf)");

    // --list-ports: what is there, by the system's device names.
    const std::string list = portListText(map, systemSerialDevices());
    EXPECT_NE(list.find("COM1  \\\\.\\COM9  file         no"), std::string::npos) << list;
    EXPECT_NE(list.find("COM3  COM1      file         yes"), std::string::npos) << list;
    EXPECT_NE(list.find("\n  COM1 -> "), std::string::npos) << list;
    EXPECT_EQ(list.find("\n  COM9"), std::string::npos) << list;
}

// The open follows the map, and the port keeps its own name in every text.
TEST_F(PortsFile, APortOpensTheDeviceTheFileGivesIt) {
    write("COM3=COM1\nCOM4=COM9\n");
    TAfComPort port;
    port.SelectPort(3);
    PrinterLink link(port);
    const ExchangeResult r = link.SendCommand("*15");
    EXPECT_EQ(r.code.value_or("none"), "0000");
    EXPECT_TRUE(port.drain(std::chrono::seconds(2)));
    port.ClosePort();

    port.SelectPort(4);
    try {
        port.OpenPort();
        ADD_FAILURE() << "COM9 opened";
    } catch (const PortError& e) {
        EXPECT_STREQ(e.what(), "Invalid port number (COM4)");
    }
}

}  // namespace
}  // namespace comdireta
