/*
 * Runs a ser2net process in front of one device and knows when it is ready to take clients. The
 * constructor makes a scratch folder, picks two ports, writes the configuration and then calls
 * start, which returns only once both ports are listening. Folder, ports and configuration outlast
 * stop, so start can bring the same server back at the same addresses.
 */
#include "support/ser2net.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace comdireta::test {

using namespace std::chrono_literals;

// Binding to port 0 lets the kernel choose, and getsockname tells which it chose. The socket is
// closed again before returning, so that the server can bind the port itself.
int freeLocalPort() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        throw std::runtime_error("no free TCP port");
    }
    ::close(s);
    return ntohs(address.sin_port);
}

bool listeningOn(int port) {
    char local[32];
    std::snprintf(local, sizeof local, "0100007F:%04X", port);
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, address, remote, state;
        fields >> slot >> address >> remote >> state;
        // The state has to be checked as well: an accepted connection has the server's address and
        // port in its own row too.
        if (address == local && state == "0A") {  // TCP_LISTEN
            return true;
        }
    }
    return false;
}

const char* modeName(Ser2Net::Mode mode) {
    return mode == Ser2Net::Mode::Raw ? "raw TCP" : "RFC 2217";
}

// Both connections name the same device, so the one line can be reached either way. The port
// numbers must be known before the file is written, since they are part of it.
Ser2Net::Ser2Net(const std::string& device, const std::string& settings) {
    char pattern[] = "/tmp/comdireta-ser2net-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    dir_ = pattern;
    rawPort_ = freeLocalPort();
    rfcPort_ = freeLocalPort();
    config_ = dir_ + "/ser2net.yaml";
    // "local": the device's modem lines are not waited for.
    std::ofstream(config_) << "%YAML 1.1\n---\n"
                           << "connection: &raw\n"
                           << "  accepter: tcp,127.0.0.1," << rawPort_ << "\n"
                           << "  connector: serialdev," << device << "," << settings << ",local\n"
                           << "connection: &rfc2217\n"
                           << "  accepter: telnet(rfc2217),tcp,127.0.0.1," << rfcPort_ << "\n"
                           << "  connector: serialdev," << device << "," << settings << ",local\n";
    // The stream above was a temporary, closed at the end of its statement, so the file is
    // complete before the server reads it.
    start();
}

void Ser2Net::start() {
    // -d: in the foreground, logging to standard output; -u: no UUCP locks.
    process_.emplace(std::vector<std::string>{kProgram, "-d", "-u", "-c", config_});
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!(listeningOn(rawPort_) && listeningOn(rfcPort_))) {
        // waitForExit doubles as the 20 ms pause between looks at the table, and a server that
        // ends early, say over a bad configuration, fails here at once instead of after ten
        // seconds.
        if (std::chrono::steady_clock::now() > deadline || process_->waitForExit(20ms)) {
            throw std::runtime_error("ser2net did not come up listening");
        }
    }
}

Ser2Net::~Ser2Net() {
    // The server ends before its configuration is removed; the error code keeps a failed removal
    // from throwing out of the destructor.
    stop();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

std::string Ser2Net::url(Mode mode) const {
    return std::string(mode == Mode::Raw ? "socket" : "rfc2217") +
           "://127.0.0.1:" + std::to_string(port(mode));
}

void Ser2Net::stop() {
    if (process_) {
        process_->terminate();
        // Emptying the optional makes a second stop do nothing, so the destructor may follow a
        // test's own stop.
        process_.reset();
    }
}

}  // namespace comdireta::test
