#include "relay.h"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "device_link.h"
#include "device_session.h"
#include "event_loop.h"
#include "exit_status.h"
#include "line_speed.h"
#include "pty_device.h"

namespace comdireta::monitor {

namespace {

using namespace std::chrono_literals;
using trace::Direction;

// While bytes for the printer wait for room in the port's transmit buffer,
// which empties at line speed and says nothing when it does.
constexpr auto kRoomRetry = 5ms;
constexpr std::size_t kChunk = 4096;

// 0 for a speed the port's table has no rate for.
int baudOf(speed_t code) {
    return baudOfCode(code).value_or(0);
}

class Relay : public LoopMode {
public:
    Relay(const MonitorOptions& options, EventLoop& loop)
        : options_(options),
          output_(loop.output()),
          tracker_(loop.tracker()),
          printer_(options.device, options.port, Direction::ToHost),
          link_(options.link) {}

    ~Relay() override {
        if (inotify_ >= 0) {
            ::close(inotify_);
        }
    }

    std::span<DeviceSession> devices() override { return {&printer_, 1}; }

    std::optional<int> start() override {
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
        announceSides();
        return std::nullopt;
    }

    void watch(Clock::time_point now, std::vector<pollfd>& fds,
               std::optional<Clock::time_point>& wake) override {
        if (port().isOpen() && !toPrinter_.empty() && (!wake || now + kRoomRetry < *wake)) {
            wake = now + kRoomRetry;
        }
        fds.push_back({inotify_, POLLIN, 0});
        fds.push_back(
            {app_->master(),
             static_cast<short>((toPrinter_.empty() ? POLLIN : 0) | (toApp_.empty() ? 0 : POLLOUT)),
             0});
        fds.push_back({toApp_.empty() ? port().handle() : -1, POLLIN, 0});
    }

    void serve(Clock::time_point now, std::span<const pollfd> ready) override {
        // Opens before bytes: a program's open comes before what it writes,
        // and stale bytes must go before it can read them.
        if (ready[0].revents & POLLIN) {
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
        if (ready[2].revents && !printer_.isLost()) {
            readFromPrinter(now);
        }
    }

    void lost(Clock::time_point now, DeviceSession&, bool reconnecting) override {
        toPrinter_.clear();
        toApp_.clear();
        if (reconnecting) {
            output_.note(now,
                         "keeping the app's side; trying " + port().portName() + " every " +
                             std::to_string(kRetryEvery.count()) + " ms",
                         true);
        } else {
            output_.note(now, "hanging up the app's side", true);
        }
    }

    // Each open sets the printer's side to 9600: a speed the program set
    // while it was away, or before, is followed again.
    void back(Clock::time_point now, DeviceSession&) override {
        const int baud = baudOf(appSpeed_);
        if (options_.followSettings && baud != 0 && baud != 9600) {
            followAppSpeed(now, baud, "the app's " + std::to_string(baud) + " baud");
        }
    }

    void close() override {
        if (!toApp_.empty()) {
            writeToApp();
        }
        port().ClosePort();
        if (app_) {
            app_->close();
        }
        link_.remove();
    }

private:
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

    void announceSides() {
        nlohmann::ordered_json fields;
        fields["printer"] = port().portName();
        fields["app_side"] = app_->path();
        fields["link"] = options_.link.empty() ? nullptr : nlohmann::ordered_json(options_.link);
        trace::TraceRecord record = trace::noteRecord(
            "printer on " + port().portName() + ", application side on " + app_->path() +
            (options_.link.empty() ? std::string() : " (link " + options_.link + ")"));
        record.fields = fields.dump();
        output_.announce("comdireta-monitor: application side on " + app_->path(),
                         std::move(record));
    }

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
                printer_.lose(e);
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

    void passFromApp(Clock::time_point now, std::string_view bytes) {
        tracker_.feed(Direction::ToPrinter, now, bytes);
        output_.drain(tracker_);
        if (!port().isOpen()) {
            output_.write(now,
                          trace::byteRecord(Direction::ToPrinter, "dropped", std::string(bytes),
                                            "the printer's device is away"));
            return;
        }
        toPrinter_.append(bytes);
        passToPrinter();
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
            printer_.lose(e);
        }
    }

    void writeToApp() {
        const ssize_t n = ::write(app_->master(), toApp_.data(), toApp_.size());
        if (n > 0) {
            toApp_.erase(0, static_cast<std::size_t>(n));
        }
    }

    void readFromPrinter(Clock::time_point now) {
        std::string bytes;
        try {
            bytes = port().ReadAvailable();
        } catch (const PortError& e) {
            printer_.lose(e);
            return;
        }
        if (bytes.empty()) {
            return;
        }
        tracker_.feed(Direction::ToHost, now, bytes);
        output_.drain(tracker_);
        if (appOpens_ == 0) {
            output_.write(now, trace::byteRecord(Direction::ToHost, "dropped", bytes,
                                                 "the app's side is closed"));
            return;
        }
        toApp_ = std::move(bytes);
        writeToApp();
    }

    TAfComPort& port() { return printer_.port(); }

    const MonitorOptions& options_;
    MonitorOutput& output_;
    ExchangeTracker& tracker_;
    DeviceSession printer_;
    std::optional<pty::PtyDevice> app_;  // made once the printer's device is open
    pty::DeviceLink link_;
    int inotify_ = -1;
    int appOpens_ = 0;
    bool settingsSeen_ = false;
    speed_t appSpeed_ = B9600;
    std::string toPrinter_;  // read from the app, waiting for room in the port
    std::string toApp_;      // read from the printer, waiting for the app to read
};

}  // namespace

int runRelay(const MonitorOptions& options, MonitorOutput& output, int signalFd) {
    EventLoop loop(options, output, signalFd);
    Relay relay(options, loop);
    return loop.run(relay);
}

}  // namespace comdireta::monitor
