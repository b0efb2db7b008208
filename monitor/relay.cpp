#include "relay.h"

#ifndef _WIN32
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "device_session.h"
#include "event_loop.h"
#include "exit_status.h"
#include "line_speed.h"
#include "record_fields.h"
#ifndef _WIN32
#include "device_link.h"
#include "pty_device.h"
#endif

namespace comdireta::monitor {

namespace {

using namespace std::chrono_literals;
using trace::Direction;

// While bytes for the printer wait for room in the port's transmit buffer,
// which empties at line speed and says nothing when it does.
constexpr auto kRoomRetry = 5ms;
constexpr std::size_t kChunk = 4096;

#ifndef _WIN32
// 0 for a speed the port's table has no rate for.
int baudOf(speed_t code) {
    return baudOfCode(code).value_or(0);
}
#endif

class Relay : public LoopMode {
public:
    Relay(const MonitorOptions& options, EventLoop& loop)
        : options_(options),
          output_(loop.output()),
          tracker_(loop.tracker()),
          sides_{{options.device, options.port, Direction::ToHost},
                 {options.appDevice, options.appPort, Direction::ToPrinter}}
#ifndef _WIN32
          ,
          link_(options.link)
#endif
    {
    }

#ifndef _WIN32
    ~Relay() override {
        if (inotify_ >= 0) {
            ::close(inotify_);
        }
    }
#endif

    // The printer's device first: the program's is opened once it is had.
    std::span<DeviceSession> devices() override {
        return {sides_, options_.appDeviceGiven() ? 2u : 1u};
    }

    std::optional<int> start() override {
        if (appDevice()) {
            announceSides(appPort().portName());
            output_.note(
                "the application side is a device: the program's opens and closes and "
                "the speed it sets are not seen there; both devices stay at 9600 8N2");
            return std::nullopt;
        }
#ifdef _WIN32
        return kUsage;  // the command line refuses it
#else
        try {
            makeAppSide();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "comdireta-monitor: %s\n", e.what());
            return kFailed;
        }
        try {
            link_.pointAt(app_->path());
        } catch (const std::exception& e) {
            std::fprintf(stderr, "comdireta-monitor: %s\n", e.what());
            return kCannotCreate;
        }
        announceSides(app_->path());
        return std::nullopt;
#endif
    }

    void watch(Clock::time_point now, std::vector<WaitEntry>& fds,
               std::optional<Clock::time_point>& wake) override {
        const bool waitingForRoom = (port().isOpen() && !toPrinter_.empty()) ||
                                    (appDevice() && appPort().isOpen() && !toApp_.empty());
        if (waitingForRoom && (!wake || now + kRoomRetry < *wake)) {
            wake = now + kRoomRetry;
        }
        fds.push_back(portInput(printer(), now, wake, toApp_.empty()));
        if (appDevice()) {
            fds.push_back(portInput(appSide(), now, wake, toPrinter_.empty()));
            return;
        }
#ifndef _WIN32
        fds.push_back(
            {app_->master(),
             static_cast<short>((toPrinter_.empty() ? POLLIN : 0) | (toApp_.empty() ? 0 : POLLOUT)),
             0});
        fds.push_back({inotify_, POLLIN, 0});
#endif
    }

    // ready: the printer's input, the program's; then the pseudo-terminal's
    // open and close watch.
    void serve(Clock::time_point now, std::span<const WaitEntry> ready) override {
        if (appDevice()) {
            serveDevices(now, ready[1].revents != 0, ready[0].revents != 0);
            return;
        }
#ifndef _WIN32
        // Opens before bytes: a program's open comes before what it writes,
        // and stale bytes must go before it can read them.
        if (ready[2].revents & POLLIN) {
            readOpenClose(now);
        }
        if (ready[1].revents & POLLOUT) {
            writeToApp();
        }
        if (ready[1].revents & POLLIN) {
            readFromApp(now);
        } else if (!toPrinter_.empty() && port().isOpen()) {
            passToPrinter();
        }
        if (ready[0].revents && !printer().isLost()) {
            readFromPrinter(now);
        }
#endif
    }

    void lost(Clock::time_point now, DeviceSession& device, bool reconnecting) override {
        if (&device != &printer()) {
            appDeviceLost(now, reconnecting);
            return;
        }
        toPrinter_.clear();
        toApp_.clear();
        if (appDevice()) {
            output_.note(now,
                         reconnecting
                             ? "keeping " + appPort().portName() + "; trying " + port().portName() +
                                   " every " + std::to_string(kRetryEvery.count()) + " ms"
                             : "closing " + appPort().portName(),
                         true);
        } else if (reconnecting) {
            output_.note(now,
                         "keeping the app's side; trying " + port().portName() + " every " +
                             std::to_string(kRetryEvery.count()) + " ms",
                         true);
        } else {
            output_.note(now, "hanging up the app's side", true);
        }
    }

#ifndef _WIN32
    // Each open sets the printer's side to 9600: a speed the program set
    // while it was away, or before, is followed again.
    void back(Clock::time_point now, DeviceSession& device) override {
        if (&device != &printer()) {
            return;
        }
        const int baud = baudOf(appSpeed_);
        if (options_.followSettings && baud != 0 && baud != 9600) {
            followAppSpeed(now, baud, "the app's " + std::to_string(baud) + " baud");
        }
    }
#endif

    void close() override {
        if (!toApp_.empty()) {
            writeToApp();
        }
        port().ClosePort();
        appPort().ClosePort();
#ifndef _WIN32
        if (app_) {
            app_->close();
        }
        link_.remove();
#endif
    }

private:
#ifndef _WIN32
    void makeAppSide() {
        app_.emplace();
        int one = 1;
        if (ioctl(app_->master(), TIOCPKT, &one) != 0) {
            throw std::runtime_error(std::string("packet mode: ") + std::strerror(errno));
        }
        setExtproc();
        inotify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (inotify_ < 0 || inotify_add_watch(inotify_, app_->path().c_str(),
                                              IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0) {
            throw std::runtime_error(std::string("inotify: ") + std::strerror(errno));
        }
    }

#endif

    void announceSides(const std::string& appSide) {
        trace::Fields fields;
        fields["printer"] = port().portName();
        fields["app_side"] = appSide;
        fields["link"] =
            options_.link.empty() ? trace::FieldValue(nullptr) : trace::FieldValue(options_.link);
        trace::TraceRecord record = trace::noteRecord(
            "printer on " + port().portName() + ", application side on " + appSide +
            (options_.link.empty() ? std::string() : " (link " + options_.link + ")"));
        record.fields = fields.json();
        output_.announce("comdireta-monitor: application side on " + appSide, std::move(record));
    }

    // Both sides devices: the program's bytes are read when nothing of its
    // waits for room at the printer, the printer's when nothing waits for
    // room at the program; bytes waiting go on as room comes.
    void serveDevices(Clock::time_point now, bool appReady, bool printerReady) {
        if (appReady && !appSide().isLost()) {
            std::string bytes;
            try {
                bytes = appPort().ReadAvailable();
            } catch (const PortError& e) {
                appSide().lose(e);
            }
            if (!bytes.empty()) {
                passFromApp(now, bytes);
            }
        } else if (!toPrinter_.empty() && port().isOpen()) {
            passToPrinter();
        }
        if (!toApp_.empty() && appPort().isOpen()) {
            writeToApp();
        }
        if (printerReady && !printer().isLost()) {
            readFromPrinter(now);
        }
    }

    // What the program sent before is passed on; what the printer sent for
    // it is said as dropped, as it is while its device is away.
    void appDeviceLost(Clock::time_point now, bool reconnecting) {
        if (!toApp_.empty()) {
            output_.write(now,
                          trace::byteRecord(Direction::ToHost, "dropped", std::exchange(toApp_, {}),
                                            "the app's device is away"));
        }
        if (reconnecting) {
            output_.note(now,
                         "keeping " + port().portName() + "; trying " + appPort().portName() +
                             " every " + std::to_string(kRetryEvery.count()) + " ms",
                         true);
        }
    }

#ifndef _WIN32
    // Without EXTPROC the master is not told of the program's tcsetattr; a
    // program that writes c_lflag = 0 clears it, so it is set again on every
    // open and every wake-up.
    void setExtproc() {
        termios t{};
        if (tcgetattr(app_->slave(), &t) == 0 && !(t.c_lflag & EXTPROC)) {
            t.c_lflag |= EXTPROC;
            tcsetattr(app_->slave(), TCSANOW, &t);
        }
    }

    void readOpenClose(Clock::time_point now) {
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(inotify_, buffer, sizeof buffer);
            if (n <= 0) {
                return;
            }
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                if (event->mask & IN_OPEN) {
                    ++appOpens_;
                    // What the printer sent while nobody had the side open
                    // would be read by this program: a closed port drops it.
                    dropStale(now, "before the app opened its side");
                    setExtproc();
                    output_.write(now, trace::byteRecord(Direction::Remark, "open", {},
                                                         "the app opened " + app_->path()));
                } else if (event->mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) {
                    // What it wrote before it closed is traced before the close.
                    readFromApp(now, true);
                    appOpens_ = appOpens_ > 0 ? appOpens_ - 1 : 0;
                    std::string note = "the app closed " + app_->path();
                    if (appOpens_ == 0) {
                        // An exclusive mode it left would lock it out of its
                        // next open while the relay holds the side open.
                        (void)ioctl(app_->slave(), TIOCNXCL);
                        dropStale(now, "unread when the app closed its side");
                        toApp_.clear();
                        note += "; waiting for it to open again";
                    }
                    output_.write(now, trace::byteRecord(Direction::Remark, "close", {}, note));
                }
            }
        }
    }

    void dropStale(Clock::time_point now, const std::string& why) {
        int waiting = 0;
        (void)ioctl(app_->slave(), FIONREAD, &waiting);
        tcflush(app_->slave(), TCIFLUSH);
        if (waiting > 0) {
            output_.write(now, trace::byteRecord(Direction::ToHost, "dropped", {},
                                                 std::to_string(waiting) + " bytes " + why));
        }
    }

    void checkSettings(Clock::time_point now) {
        setExtproc();
        termios t{};
        if (tcgetattr(app_->slave(), &t) != 0) {
            return;
        }
        const speed_t code = cfgetospeed(&t);
        if (!settingsSeen_) {
            settingsSeen_ = true;
            output_.write(now, trace::byteRecord(Direction::Remark, "settings", {},
                                                 "a pseudo-terminal keeps no parity or data "
                                                 "bits: only the app's baud rate is seen"));
        }
        if (code == appSpeed_) {
            return;
        }
        appSpeed_ = code;
        const int baud = baudOf(code);
        std::string note =
            "the app set " + (baud ? std::to_string(baud) + " baud" : std::string("an odd speed"));
        if (options_.followSettings && baud != 0 && port().isOpen()) {
            followAppSpeed(now, baud, note);
            return;
        }
        if (options_.followSettings && baud != 0) {
            note += "; the printer's side follows once it is back";
        } else {
            note += "; the printer's side stays at 9600 8N2";
        }
        output_.write(now, trace::byteRecord(Direction::Remark, "settings", {}, note));
    }

    // `said`: what the note says before how the printer's side took it.
    void followAppSpeed(Clock::time_point now, int baud, std::string said) {
        try {
            port().setBaudRate(baud);
            said += "; the printer's side follows";
        } catch (const PortError& e) {
            if (e.kind() == PortError::Kind::Lost) {
                printer().lose(e);
            }
            said += std::string("; the printer's side could not follow: ") +
                    (e.reason().empty() ? e.what() : e.reason());
        }
        output_.write(now, trace::byteRecord(Direction::Remark, "settings", {}, said));
    }

    // The master hands out a settings packet as soon as the program changed
    // its settings, ahead of any data waiting: the change is traced then, and
    // what is read after it after it. A program's bytes written after its
    // change are then never traced (or passed on) ahead of the change; bytes
    // it wrote just before, if the relay had not read them yet, come after
    // it: a pseudo-terminal does not say where among its waiting bytes the
    // change fell (a program drains its line before changing its speed).
    // `all`: everything waiting, whatever the room for it (the program closed
    // its side: what it wrote goes before its close).
    void readFromApp(Clock::time_point now, bool all = false) {
        for (int packet = 0; all || packet < 2; ++packet) {
            std::size_t room = kChunk;
            if (port().isOpen() && !all) {
                room = static_cast<std::size_t>(std::max(port().transmitFree(), 1));
            }
            char buffer[kChunk + 1];
            const ssize_t n = ::read(app_->master(), buffer, std::min(room, kChunk) + 1);
            if (n <= 0) {
                break;  // EAGAIN; the kept slave rules out a hang-up here
            }
            if (buffer[0] == TIOCPKT_DATA) {
                passFromApp(now, std::string_view(buffer + 1, static_cast<std::size_t>(n - 1)));
                if (!all) {
                    break;
                }
            } else if (buffer[0] & TIOCPKT_IOCTL) {
                checkSettings(now);
            }
        }
    }

#endif

    // Bytes are passed on before they are traced, so that the other side
    // never waits on the trace's work (a frame's record, an exchange's).
    void passFromApp(Clock::time_point now, std::string_view bytes) {
        const bool away = !port().isOpen();
        if (!away) {
            toPrinter_.append(bytes);
            passToPrinter();
        }
        tracker_.feed(Direction::ToPrinter, now, bytes);
        output_.drain(tracker_);
        if (away) {
            output_.write(now,
                          trace::byteRecord(Direction::ToPrinter, "dropped", std::string(bytes),
                                            "the printer's device is away"));
        }
    }

    // A device lost is marked for the loop, which owns the exit.
    void passToPrinter() {
        try {
            const auto room = static_cast<std::size_t>(port().transmitFree());
            const std::size_t n = std::min(room, toPrinter_.size());
            if (n > 0) {
                port().WriteText(toPrinter_.substr(0, n));
                toPrinter_.erase(0, n);
            }
        } catch (const PortError& e) {
            printer().lose(e);
        }
    }

    // A device takes what its transmit buffer has room for, the
    // pseudo-terminal what its master takes; the rest waits in toApp_.
    void writeToApp() {
        if (appDevice()) {
            try {
                const auto room = static_cast<std::size_t>(appPort().transmitFree());
                const std::size_t n = std::min(room, toApp_.size());
                if (n > 0) {
                    appPort().WriteText(toApp_.substr(0, n));
                    toApp_.erase(0, n);
                }
            } catch (const PortError& e) {
                appSide().lose(e);
            }
            return;
        }
#ifndef _WIN32
        const ssize_t n = ::write(app_->master(), toApp_.data(), toApp_.size());
        if (n > 0) {
            toApp_.erase(0, static_cast<std::size_t>(n));
        }
#endif
    }

    void readFromPrinter(Clock::time_point now) {
        std::string bytes;
        try {
            bytes = port().ReadAvailable();
        } catch (const PortError& e) {
            printer().lose(e);
            return;
        }
        if (bytes.empty()) {
            return;
        }
        const char* away = nullptr;
        if (appDevice() && !appPort().isOpen()) {
            away = "the app's device is away";
        }
#ifndef _WIN32
        if (!appDevice() && appOpens_ == 0) {
            away = "the app's side is closed";
        }
#endif
        if (away == nullptr) {
            toApp_ = bytes;
            writeToApp();
        }
        tracker_.feed(Direction::ToHost, now, bytes);
        output_.drain(tracker_);
        if (away != nullptr) {
            output_.write(now, trace::byteRecord(Direction::ToHost, "dropped", bytes, away));
        }
    }

    DeviceSession& printer() {
        return sides_[0];
    }
    TAfComPort& port() {
        return printer().port();
    }
    // The device given for the program's side; nullptr when it is the
    // monitor's pseudo-terminal.
    DeviceSession* appDevice() {
        return options_.appDeviceGiven() ? &sides_[1] : nullptr;
    }
    DeviceSession& appSide() {
        return sides_[1];
    }
    TAfComPort& appPort() {
        return sides_[1].port();
    }

    const MonitorOptions& options_;
    MonitorOutput& output_;
    ExchangeTracker& tracker_;
    // The printer's device, and the program's when one is given (unused
    // otherwise).
    DeviceSession sides_[2];
#ifndef _WIN32
    std::optional<pty::PtyDevice> app_;  // made once the printer's device is open, unless given
    pty::DeviceLink link_;
    int inotify_ = -1;
    int appOpens_ = 0;
    bool settingsSeen_ = false;
    speed_t appSpeed_ = B9600;
#endif
    std::string toPrinter_;  // read from the app, waiting for room in the port
    std::string toApp_;      // read from the printer, waiting for the app to read
};

}  // namespace

int runRelay(const MonitorOptions& options, MonitorOutput& output, StopSource stop) {
    EventLoop loop(options, output, stop);
    Relay relay(options, loop);
    return loop.run(relay);
}

}  // namespace comdireta::monitor
