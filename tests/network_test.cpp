// The port on a network line: against a real ser2net in front of a pty, both
// ways (raw TCP and RFC 2217), and against servers of the test's own that
// misbehave on purpose, on real sockets.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "af_com_port.h"
#include "exchange.h"
#include "frame.h"
#include "network_line.h"
#include "stop_request.h"
#include "support/child_process.h"
#include "support/fake_printer.h"
#include "support/hex.h"
#include "support/poll_until.h"
#include "support/pty_peer.h"
#include "support/ser2net.h"

namespace comdireta {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using test::hex;
using test::pollUntil;
using test::Ser2Net;
using Mode = test::Ser2Net::Mode;

const Mode kModes[] = {Mode::Raw, Mode::Rfc2217};

std::string errorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const PortError& e) {
        return std::string(e.what()) + (e.reason().empty() ? "" : ": " + e.reason());
    }
    return "(no error)";
}

// Waits for the condition, looking again every few milliseconds.
// A text whose frame ends in the checksum `sum`: `base` and three more
// characters.
std::string withChecksum(const std::string& base, unsigned char sum) {
    for (char a = '0'; a <= 'z'; ++a) {
        for (char b = '0'; b <= 'z'; ++b) {
            for (char c = '0'; c <= 'z'; ++c) {
                const std::string text = base + a + b + c;
                if (static_cast<unsigned char>(buildFrame(text).back()) == sum) {
                    return text;
                }
            }
        }
    }
    return base;
}

TEST(NetworkLine, Rfc2217SetsTheServersLineAndRawTcpLeavesItAsItWas) {
    struct Case {
        Mode mode;
        speed_t speed;
        bool twoStopBits;
    };
    // ser2net's own setting is 19200 8N1.
    const Case cases[] = {{Mode::Rfc2217, B9600, true}, {Mode::Raw, B19200, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(test::modeName(c.mode));
        test::PtyPeer printer;
        Ser2Net server(printer.path(), "19200n81");
        // A name, resolved: localhost may come as ::1 first, where nothing listens.
        std::string url = server.url(c.mode);
        url.replace(url.find("127.0.0.1"), 9, "localhost");
        TAfComPort port{fixedPorts({{2, url}})};
        ASSERT_EQ(errorOf([&] { port.OpenPort(); }), "(no error)");
        const int fd = ::open(printer.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        termios t{};
        ASSERT_EQ(tcgetattr(fd, &t), 0);
        ::close(fd);
        EXPECT_EQ(cfgetospeed(&t), c.speed);
        EXPECT_EQ(cfgetispeed(&t), c.speed);
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.twoStopBits);
        EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
        EXPECT_EQ(t.c_iflag & (IXON | IXOFF), 0u);
    }
}

TEST(NetworkLine, FramesWhoseChecksumIs0xFFCrossBothWaysIntact) {
    const std::string command = withChecksum("*99|", 0xFF);
    const std::string reply = withChecksum("*99+0000|", 0xFF);
    ASSERT_EQ(buildFrame(command).back(), '\xff');
    ASSERT_EQ(buildFrame(reply).back(), '\xff');
    for (const Mode mode : kModes) {
        SCOPED_TRACE(test::modeName(mode));
        test::FakePrinter printer;
        printer.setRule([&](const std::string&) {
            return std::vector<std::string>{std::string(1, ACK), test::printerFrame(reply)};
        });
        Ser2Net server(printer.path());
        TAfComPort port{fixedPorts({{2, server.url(mode)}})};
        PrinterLink link(port);
        const ExchangeResult r = link.SendCommand(command);
        EXPECT_EQ(r.code, "0000");
        EXPECT_EQ(hex(r.reply), hex(buildFrame(reply)));
        ASSERT_TRUE(printer.waitHeard([](const auto& heard) { return heard.size() >= 2; }));
        EXPECT_EQ(printer.heard(), (std::vector<std::string>{"frame:" + command, "ack"}));
    }
}

// The server going away while the port is open, met by each call in turn:
// tests/port_contract_test.cpp, with every back end's.

// A server of the test's own on 127.0.0.1 or ::1: it sends `greeting` as soon
// as a client connects, and `answer` once the client has sent `cue`, and
// keeps everything the client sent.
class ScriptedServer {
public:
    ScriptedServer(std::string greeting, std::string cue, std::string answer, bool ipv6 = false)
        : greeting_(std::move(greeting)), cue_(std::move(cue)), answer_(std::move(answer)) {
        listener_ = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (ipv6) {
            sockaddr_in6 a{};
            a.sin6_family = AF_INET6;
            a.sin6_addr = in6addr_loopback;
            ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        } else {
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        }
        ::listen(listener_, 4);
        sockaddr_storage bound{};
        socklen_t size = sizeof bound;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&bound), &size);
        port_ = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                           : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~ScriptedServer() {
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }

    int port() const { return port_; }
    std::string received() const {
        std::lock_guard lock(mutex_);
        return received_;
    }
    // Sends more to the client.
    void send(const std::string& bytes) {
        std::lock_guard lock(mutex_);
        toSend_ += bytes;
    }
    // A client has connected.
    bool accepted() const { return accepted_; }
    // Stops reading what the client sends (and starts again), so that its
    // bytes pile up on its side; with a small window they do so soon. The
    // window is the client's to come.
    void holdReading(bool hold) { holding_ = hold; }
    void smallWindow() {
        const int size = 4096;
        ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }

private:
    void serve() {
        int client = -1;
        bool answered = cue_.empty();
        while (!stop_) {
            if (client < 0) {
                pollfd p{listener_, POLLIN, 0};
                if (::poll(&p, 1, 20) > 0) {
                    client = ::accept(listener_, nullptr, nullptr);
                    accepted_ = true;
                    (void)!::write(client, greeting_.data(), greeting_.size());
                }
                continue;
            }
            pollfd p{client, static_cast<short>(holding_ ? 0 : POLLIN), 0};
            if (::poll(&p, 1, 20) > 0 && !holding_) {
                char chunk[4096];
                const ssize_t got = ::read(client, chunk, sizeof chunk);
                if (got <= 0) {
                    break;
                }
                std::lock_guard lock(mutex_);
                received_.append(chunk, static_cast<std::size_t>(got));
            }
            std::lock_guard lock(mutex_);
            if (!answered && received_.find(cue_) != std::string::npos) {
                answered = true;
                toSend_.insert(0, answer_);
            }
            // Every purge of its buffers is answered, as RFC 2217 asks and
            // ser2net does: the client's open waits for the one it ends on.
            for (std::size_t at; (at = received_.find(kPurge, purgesSeen_)) != std::string::npos &&
                                 at + kPurge.size() < received_.size();) {
                toSend_ += "\xff\xfa\x2c\x70"s + received_[at + kPurge.size()] + "\xff\xf0"s;
                purgesSeen_ = at + kPurge.size() + 1;
            }
            if (!toSend_.empty()) {
                (void)!::write(client, toSend_.data(), toSend_.size());
                toSend_.clear();
            }
        }
        if (client >= 0) {
            ::close(client);
        }
    }

    inline static const std::string kPurge = "\xff\xfa\x2c\x0c"s;

    std::string greeting_;
    std::string cue_;
    std::string answer_;
    std::size_t purgesSeen_ = 0;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_ = false;
    std::atomic<bool> accepted_ = false;
    std::atomic<bool> holding_ = false;
    mutable std::mutex mutex_;
    std::string received_;
    std::string toSend_;
    std::thread thread_;
};

// What ser2net says first, and how it answers our settings (no answer for
// DTR and RTS: its pty has no modem lines).
const std::string kGreeting =
    "\xff\xfb\x03\xff\xfd\x03\xff\xfb\x01\xff\xfd\x00\xff\xfb\x00"
    "\xff\xfd\x2c"s;
const std::string kLastSetting = "\xff\xfa\x2c\x05\x01\xff\xf0"s;
std::string settingsAnswers(const std::string& baud = "\x00\x00\x25\x80"s) {
    return "\xff\xfa\x2c\x65"s + baud + "\xff\xf0\xff\xfa\x2c\x66\x08\xff\xf0"s +
           "\xff\xfa\x2c\x67\x01\xff\xf0\xff\xfa\x2c\x68\x02\xff\xf0"s +
           "\xff\xfa\x2c\x69\x0e\xff\xf0\xff\xfa\x2c\x69\x01\xff\xf0"s;
}

TEST(NetworkLine, AServerThatWillNotSetTheLineFailsTheOpenWithItsReason) {
    struct Case {
        const char* name;
        std::string greeting;
        std::string answer;
        std::string error;
    };
    const std::string dcb = "Error setting parameters from DCB: ";
    const Case cases[] = {
        {"another baud rate", kGreeting, settingsAnswers("\x00\x00\x4b\x00"s),
         dcb + "the server set the baud rate to 19200, not 9600"},
        {"DTR stays off", kGreeting, "\xff\xfa\x2c\x69\x09\xff\xf0"s + settingsAnswers(),
         dcb + "the server set DTR to off, not on"},
        {"parity not confirmed", kGreeting, "\xff\xfa\x2c\x65\x00\x00\x25\x80\xff\xf0"s,
         dcb + "the server did not confirm the data bits (8), the parity (none), the stop bits "
               "(2), the output flow control (none) within 3 s"},
        {"the com port option refused", "\xff\xfe\x2c\xff\xfd\x00\xff\xfb\x00"s, "",
         dcb + "the server refused the com port option (RFC 2217)"},
        {"binary refused", "\xff\xfd\x2c\xff\xfe\x00\xff\xfb\x00"s, "",
         dcb + "the server refused binary transmission"},
        // Ours agreed, theirs refused: refused at once too, not after 3 s.
        {"the server's binary refused", "\xff\xfd\x2c\xff\xfd\x00\xff\xfc\x00"s, "",
         dcb + "the server refused binary transmission"},
        {"some Telnet, no com port option", "\xff\xfb\x03"s, "",
         dcb + "the server did not agree to the com port option (RFC 2217) within 3 s"},
        {"no Telnet at all (a raw port)", "", "",
         dcb + "the server did not answer the line settings within 3 s (is it a raw TCP port, "
               "for socket://?)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server(c.greeting, kLastSetting, c.answer);
        TAfComPort port{fixedPorts({{2, "rfc2217://127.0.0.1:" + std::to_string(server.port())}})};
        EXPECT_EQ(errorOf([&] { port.OpenPort(); }), c.error);
        EXPECT_FALSE(port.isOpen());
    }
}

// A relay follows its program's speed through the port: over RFC 2217 the
// server sets its device; a raw connection refuses, and stays usable.
TEST(NetworkLine, SetBaudRateReachesTheServersDeviceOverRfc2217Only) {
    for (const Mode mode : kModes) {
        SCOPED_TRACE(test::modeName(mode));
        test::PtyPeer printer;
        Ser2Net server(printer.path(), "9600n82");
        TAfComPort port{fixedPorts({{2, server.url(mode)}})};
        port.OpenPort();
        const std::string error = errorOf([&] { port.setBaudRate(19200); });
        termios t{};
        ASSERT_EQ(tcgetattr(printer.masterFd(), &t), 0);
        if (mode == Mode::Rfc2217) {
            EXPECT_EQ(error, "(no error)");
            EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B19200));
            EXPECT_NE(t.c_cflag & CSTOPB, 0u);  // the rest of the line as it was
        } else {
            EXPECT_EQ(error,
                      "Error setting parameters from DCB: a raw TCP connection (socket://) "
                      "carries no line settings; the server's own setting stays");
            EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
        }
        ASSERT_TRUE(port.isOpen());
        port.WriteText("\x02*15\x03\x95"s);
        EXPECT_EQ(hex(printer.read(6)), hex("\x02*15\x03\x95"s));
    }
}

TEST(NetworkLine, ASpeedTheServerWillNotSetIsRefusedWithItsAnswer) {
    struct Case {
        const char* name;
        std::string answer;  // the server's answer to SET-BAUDRATE 57600
        std::string error;
    };
    const std::string dcb = "Error setting parameters from DCB: ";
    const Case cases[] = {
        {"another rate", "\xff\xfa\x2c\x65\x00\x00\x4b\x00\xff\xf0"s,
         dcb + "the server set the baud rate to 19200, not 57600"},
        {"no answer", "", dcb + "the server did not confirm the baud rate (57600) within 3 s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server(kGreeting, kLastSetting, settingsAnswers());
        TAfComPort port{fixedPorts({{2, "rfc2217://127.0.0.1:" + std::to_string(server.port())}})};
        port.OpenPort();
        // Data the printer sends while the answer is awaited is kept.
        server.send("\x06"s + c.answer);
        EXPECT_EQ(errorOf([&] { port.setBaudRate(57600); }), c.error);
        EXPECT_TRUE(port.isOpen());
        EXPECT_EQ(hex(port.ReadAvailable()), hex("\x06"s));
        EXPECT_NE(server.received().find("\xff\xfa\x2c\x01\x00\x00\xe1\x00\xff\xf0"s),
                  std::string::npos);
    }
}

TEST(NetworkLine, OverTelnetDataIsEscapedCommandsAreTakenOutAndDiscardsArePurges) {
    ScriptedServer server(kGreeting, kLastSetting, settingsAnswers());
    TAfComPort port{fixedPorts({{2, "rfc2217://127.0.0.1:" + std::to_string(server.port())}})};
    port.OpenPort();
    // The open ends by purging both of the server's buffers.
    ASSERT_TRUE(pollUntil([&] {
        return server.received().ends_with(kLastSetting + "\xff\xfa\x2c\x0c\x03\xff\xf0"s);
    }));
    const std::size_t before = server.received().size();

    port.WriteText("\x02*1\x03\xff"s);
    port.DiscardInput();
    ASSERT_TRUE(pollUntil([&] { return server.received().size() >= before + 13; }));
    EXPECT_EQ(hex(server.received().substr(before)),
              hex("\x02*1\x03\xff\xff"s + "\xff\xfa\x2c\x0c\x01\xff\xf0"s));

    // A notification between data bytes, and a doubled 0xFF split by nothing.
    server.send("\x06\xff\xfa\x2c\x6b\x30\xff\xf0\x02\xff\xff\x03"s);
    std::string got;
    ASSERT_TRUE(pollUntil([&] {
        if (port.waitForInput(100ms)) {
            got += port.ReadAvailable();
        }
        return got.size() >= 4;
    }));
    EXPECT_EQ(hex(got), hex("\x06\x02\xff\x03"s));
}

TEST(NetworkLine, AnIpv6AddressInBracketsIsReached) {
    ScriptedServer server("", "", "", true);
    TAfComPort port{fixedPorts({{2, "socket://[::1]:" + std::to_string(server.port())}})};
    ASSERT_EQ(errorOf([&] { port.OpenPort(); }), "(no error)");
    port.WriteText("\x02*15\x03\x95"s);
    EXPECT_TRUE(pollUntil([&] { return server.received() == "\x02*15\x03\x95"s; }));
}

// The resolver's own words: an offline machine cannot ask, a connected one
// is told there is no such name (.invalid never exists).
TEST(NetworkLine, ANameThatDoesNotResolveIsAnInvalidPortWithTheResolversReason) {
    TAfComPort port{fixedPorts({{2, "rfc2217://no-such-host.invalid:2001"}})};
    std::string error;
    std::string reason;
    try {
        port.OpenPort();
    } catch (const PortError& e) {
        error = e.what();
        reason = e.reason();
    }
    EXPECT_EQ(error, "Invalid port number (COM2)");
    EXPECT_TRUE(reason == gai_strerror(EAI_NONAME) || reason == gai_strerror(EAI_AGAIN) ||
                reason == "the name was not resolved within 3 s")
        << reason;
}

// Nothing waits for ever: a listener whose queue is full lets a connection
// hang, a server that says nothing lets the negotiation hang.
TEST(NetworkLine, ConnectingAndNegotiatingAreBounded) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    socklen_t size = sizeof a;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &size);
    const std::string port = std::to_string(ntohs(a.sin_port));

    // Nobody accepts: this one takes the only place in the queue and the
    // handshakes after it are not answered.
    const int first = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(::connect(first, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    TAfComPort full{fixedPorts({{2, "socket://127.0.0.1:" + port}})};
    EXPECT_EQ(errorOf([&] { full.OpenPort(); }),
              "Invalid port number (COM2): no answer within 3 s");
    ::close(first);
    ::close(listener);

    ScriptedServer silent("", "", "");
    TAfComPort quiet{fixedPorts({{3, "rfc2217://127.0.0.1:" + std::to_string(silent.port())}})};
    quiet.SelectPort(3);
    EXPECT_EQ(errorOf([&] { quiet.OpenPort(); }),
              "Error setting parameters from DCB: the server did not answer the line settings "
              "within 3 s (is it a raw TCP port, for socket://?)");
}

// DiscardOutput drops what goes to the printer: the bytes queued here, and
// over RFC 2217 what the server still holds for its device (PURGE-DATA 2,
// its transmit buffer), not what it holds for us.
TEST(NetworkLine, DiscardOutputAsksTheServerToPurgeWhatGoesToThePrinter) {
    ScriptedServer server(kGreeting, kLastSetting, settingsAnswers());
    server.smallWindow();
    TAfComPort port{fixedPorts({{2, "rfc2217://127.0.0.1:" + std::to_string(server.port())}})};
    port.OpenPort();
    const std::string openPurge = "\xff\xfa\x2c\x0c\x03\xff\xf0"s;
    ASSERT_TRUE(pollUntil([&] { return server.received().ends_with(openPurge); }));
    // Bytes that cannot leave, so that there is something to discard; a
    // send buffer of a fixed size fills soon.
    const int sendBuffer = 16384;
    ASSERT_EQ(::setsockopt(port.handle(), SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer),
              0);
    server.holdReading(true);
    const std::string chunk(1024, 'x');
    ASSERT_TRUE(pollUntil([&] {
        if (port.transmitFree() >= static_cast<int>(chunk.size())) {
            port.WriteText(chunk);
        }
        return port.transmitFree() < TAfComPort::kTransmitBufferSize;
    }));
    port.DiscardOutput();
    server.holdReading(false);
    const std::string purgeToPrinter = "\xff\xfa\x2c\x0c\x02\xff\xf0"s;
    ASSERT_TRUE(pollUntil([&] { return server.received().ends_with(purgeToPrinter); }))
        << hex(server.received().substr(server.received().size() - 16));
    const std::string received = server.received();
    EXPECT_EQ(received.find("\xff\xfa\x2c\x0c\x01\xff\xf0"s), std::string::npos);
}

// Whatever the server sends before the open ends (a login banner, what the
// printer sent before anyone listened) is not the program's to read.
TEST(NetworkLine, BytesThatCameWhileConnectingAreDropped) {
    struct Case {
        const char* name;
        std::string scheme;
        std::string greeting;
    };
    const Case cases[] = {
        {"raw TCP", "socket://", "welcome to the device server\r\n\x06\x02*15+0000|\x03"s},
        {"RFC 2217", "rfc2217://", kGreeting + "stale\x06"s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server(c.greeting, kLastSetting, settingsAnswers());
        TAfComPort port{fixedPorts({{2, c.scheme + "127.0.0.1:" + std::to_string(server.port())}})};
        ASSERT_EQ(errorOf([&] { port.OpenPort(); }), "(no error)");
        server.send("\x15"s);
        std::string got;
        ASSERT_TRUE(pollUntil([&] {
            if (port.waitForInput(100ms)) {
                got += port.ReadAvailable();
            }
            return !got.empty();
        }));
        EXPECT_EQ(hex(got), hex("\x15"s));
    }
}

// drain waits for what the line still holds by the time its bytes take at
// the line's speed now: at 921600 baud a few thousand bytes take tens of
// milliseconds, where at 9600 they would take seconds.
TEST(NetworkLine, DrainCountsTheLinesSpeedNow) {
    ScriptedServer server(kGreeting, kLastSetting, settingsAnswers());
    server.smallWindow();
    TAfComPort port{fixedPorts({{2, "rfc2217://127.0.0.1:" + std::to_string(server.port())}})};
    port.OpenPort();
    server.send("\xff\xfa\x2c\x65\x00\x0e\x10\x00\xff\xf0"s);  // 921600 set
    ASSERT_EQ(errorOf([&] { port.setBaudRate(921600); }), "(no error)");
    // A send buffer of a fixed size: what waits in it stays within a few
    // tens of kilobytes.
    const int sendBuffer = 16384;
    ASSERT_EQ(::setsockopt(port.handle(), SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer),
              0);
    server.holdReading(true);
    auto unsent = [&] {
        int queued = 0;
        return ::ioctl(port.handle(), SIOCOUTQNSD, &queued) == 0 ? queued : 0;
    };
    const std::string chunk(1024, 'x');
    ASSERT_TRUE(pollUntil([&] {
        if (port.transmitFree() >= static_cast<int>(chunk.size())) {
            port.WriteText(chunk);
        }
        return unsent() >= 4000;
    }));
    std::thread reader([&] {
        std::this_thread::sleep_for(300ms);  // the drain is under way
        server.holdReading(false);
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(port.drain(30s));
    const auto took = std::chrono::steady_clock::now() - start;
    reader.join();
    // 4000 bytes at 9600 baud: 4.6 s.
    EXPECT_LT(took, 3s) << "drain slept by another speed's byte time";
}

// A stop request ends the set-up of a network line at once, whatever its
// bound; without one the open fails after its bound, in its own words.
TEST(NetworkLine, AStopRequestEndsTheSetUpAtOnce) {
    ScriptedServer silent("", "", "");
    TAfComPort port{fixedPorts({{2, "rfc2217://127.0.0.1:" + std::to_string(silent.port())}})};
    StopRequest stop;
    port.watchStop(&stop);
    std::thread stopper([&] {
        if (pollUntil([&] { return silent.accepted(); })) {
            stop.request();
        }
    });
    PortError::Kind kind = PortError::Kind::Other;
    const auto start = std::chrono::steady_clock::now();
    try {
        port.OpenPort();
    } catch (const PortError& e) {
        kind = e.kind();
    }
    const auto took = std::chrono::steady_clock::now() - start;
    stopper.join();
    EXPECT_EQ(kind, PortError::Kind::Stopped);
    // Not at the bound's end, where the request would be seen anyway.
    EXPECT_LT(took, NetworkLine::kSetUpBound / 2);
    EXPECT_FALSE(port.isOpen());
}

// The sender, given a device whose server accepts and never answers: Ctrl-C
// ends it at once as any stop does; left alone it says what happened in
// plain words after the set-up's bound.
TEST(NetworkLine, TheSenderSaysWhyANetworkDeviceDidNotOpenAndStopsAtOnce) {
    for (const bool interrupted : {true, false}) {
        SCOPED_TRACE(interrupted ? "Ctrl-C" : "left alone");
        ScriptedServer silent("", "", "");
        const std::string device = "rfc2217://127.0.0.1:" + std::to_string(silent.port());
        test::ChildProcess sender({"/bin/sh", "-c", "exec \"$0\" --device \"$1\" '*15' 2>&1",
                                   COMDIRETA_SEND_PATH, device});
        ASSERT_TRUE(pollUntil([&] { return silent.accepted(); }));
        if (interrupted) {
            ::kill(sender.pid(), SIGINT);
        }
        const std::string expected =
            interrupted ? "comdireta-send: stopped by a signal"
                        : "comdireta-send: cannot open " + device +
                              ": the server did not answer the line settings within 3 s";
        EXPECT_TRUE(sender.waitForLine(expected, interrupted ? 2s : 6s));
        const auto status = sender.waitForExit(1s);
        ASSERT_TRUE(status);
        EXPECT_EQ(*status == 130, interrupted) << *status;
        EXPECT_NE(*status, 0);
        for (const std::string& line : sender.lines()) {
            EXPECT_EQ(line.find("DCB"), std::string::npos) << line;
        }
    }
}

// What bounds a connection whose other end has vanished without closing
// (README, "Printers over the network"): probes after 10 s of quiet, and
// 20 s for anything sent to go unanswered, which ends it idle or not.
TEST(NetworkLine, ADeadConnectionIsBoundedBy20sOfSilence) {
    ScriptedServer server("", "", "");
    TAfComPort port{fixedPorts({{2, "socket://127.0.0.1:" + std::to_string(server.port())}})};
    port.OpenPort();
    auto option = [&](int level, int name) {
        int value = -1;
        socklen_t size = sizeof value;
        EXPECT_EQ(::getsockopt(port.handle(), level, name, &value, &size), 0);
        return value;
    };
    EXPECT_EQ(option(SOL_SOCKET, SO_KEEPALIVE), 1);
    EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPIDLE), 10);
    EXPECT_EQ(option(IPPROTO_TCP, TCP_USER_TIMEOUT), 20000);
    EXPECT_EQ(option(IPPROTO_TCP, TCP_NODELAY), 1);
}

}  // namespace
}  // namespace comdireta
