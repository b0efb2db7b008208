#include "relay.h"

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "af_com_port.h"
#include "device_link.h"
#include "exit_summary.h"
#include "open_failure_text.h"
#include "pty_device.h"

namespace comdireta::monitor {

namespace {

using namespace std::chrono_literals;
using trace::Direction;

constexpr auto kReconnectEvery = 500ms;
// While bytes for the printer wait for room in the port's transmit buffer,
// which empties at line speed and says nothing when it does.
constexpr auto kRoomRetry = 5ms;
constexpr std::size_t kChunk = 4096;

speed_t baudOf(speed_t code) {
    switch (code) {
        case B50:
            return 50;
        case B75:
            return 75;
        case B110:
            return 110;
        case B134:
            return 134;
        case B150:
            return 150;
        case B200:
            return 200;
        case B300:
            return 300;
        case B600:
            return 600;
        case B1200:
            return 1200;
        case B1800:
            return 1800;
        case B2400:
            return 2400;
        case B4800:
            return 4800;
        case B9600:
            return 9600;
        case B19200:
            return 19200;
        case B38400:
            return 38400;
        case B57600:
            return 57600;
        case B115200:
            return 115200;
        case B230400:
            return 230400;
        default:
            return 0;
    }
}

int waitMillis(std::optional<Clock::time_point> wake, Clock::time_point now) {
    if (!wake) {
        return -1;
    }
    if (*wake <= now) {
        return 0;
    }
    // Rounded up: a poll that wakes before the deadline would spin once more.
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(*wake - now).count());
}

void earliest(std::optional<Clock::time_point>& wake, std::optional<Clock::time_point> t) {
    if (t && (!wake || *t < *wake)) {
        wake = t;
    }
}

class Relay {
public:
    Relay(const MonitorOptions& options, MonitorOutput& output, int signalFd)
        : options_(options),
          output_(output),
          signalFd_(signalFd),
          tracker_({options.answerTimeout, options.workTimeout}),
          link_(options.link) {}

    ~Relay() {
        if (inotify_ >= 0) {
            ::close(inotify_);
        }
    }

    int run() {
        if (options_.device.empty()) {
            port_.SelectPort(options_.port);
        } else {
            port_.useDevice(options_.device);
        }
        try {
            port_.OpenPort();
        } catch (const PortError& e) {
            reportOpenFailure(e, options_.device);
            return kDeviceFailed;
        }
        try {
            output_.start();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "comdireta-monitor: %s\n", e.what());
            return kCannotCreate;
        }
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
        return loop();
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
        fields["printer"] = port_.portName();
        fields["app_side"] = app_->path();
        fields["link"] = options_.link.empty() ? nullptr : nlohmann::ordered_json(options_.link);
        trace::TraceRecord record = trace::noteRecord(
            "printer on " + port_.portName() + ", application side on " + app_->path() +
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

    int loop() {
        for (;;) {
            Clock::time_point now = Clock::now();
            tracker_.tick(now);
            output_.drain(tracker_);

            std::optional<Clock::time_point> wake = tracker_.nextDeadline();
            if (!port_.isOpen()) {
                earliest(wake, reconnectAt_);
            } else if (!toPrinter_.empty()) {
                earliest(wake, now + kRoomRetry);
            }
            const int printerFd = port_.handle();
            pollfd fds[4] = {
                {signalFd_, POLLIN, 0},
                {inotify_, POLLIN, 0},
                {app_->master(),
                 static_cast<short>((toPrinter_.empty() ? POLLIN : 0) |
                                    (toApp_.empty() ? 0 : POLLOUT)),
                 0},
                {toApp_.empty() ? printerFd : -1, POLLIN, 0},
            };
            if (::poll(fds, 4, waitMillis(wake, now)) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                output_.note(std::string("poll failed: ") + std::strerror(errno), true);
                return kFailed;
            }
            now = Clock::now();
            if (fds[0].revents & POLLIN) {
                if (const auto name = signalName(signalFd_)) {
                    end(now, *name);
                    return kEnded;
                }
            }
            // Opens before bytes: a program's open comes before what it
            // writes, and stale bytes must go before it can read them.
            if (fds[1].revents & POLLIN) {
                readOpenClose(now);
            }
            if (fds[2].revents & POLLOUT) {
                writeToApp();
            }
            if (fds[2].revents & POLLIN) {
                readFromApp(now);
            } else if (!toPrinter_.empty() && port_.isOpen()) {
                passToPrinter();
            }
            if (fds[3].revents && !lostPending_) {
                readFromPrinter(now);
            }
            if (lostPending_) {
                if (const int status = printerLost(now)) {
                    return status;
                }
            }
            if (!port_.isOpen() && reconnectAt_ && now >= *reconnectAt_) {
                tryReconnect(now);
            }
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
        const speed_t baud = baudOf(code);
        std::string note =
            "the app set " + (baud ? std::to_string(baud) + " baud" : std::string("an odd speed"));
        if (options_.followSettings && baud != 0 && port_.isOpen()) {
            termios p{};
            if (tcgetattr(port_.handle(), &p) == 0 && cfsetispeed(&p, code) == 0 &&
                cfsetospeed(&p, code) == 0 && tcsetattr(port_.handle(), TCSANOW, &p) == 0) {
                note += "; the printer's side follows";
            } else {
                note +=
                    std::string("; the printer's side could not follow: ") + std::strerror(errno);
            }
        } else {
            note += "; the printer's side stays at 9600 8N2";
        }
        output_.write(now, trace::byteRecord(Direction::Remark, "settings", {}, note));
    }

    // The master hands out a settings packet ahead of data the program wrote
    // before it: the data waiting behind it is read, and traced, first.
    void readFromApp(Clock::time_point now) {
        bool settingsChanged = false;
        for (int packet = 0; packet < 2; ++packet) {
            std::size_t room = kChunk;
            if (port_.isOpen()) {
                room = static_cast<std::size_t>(std::max(port_.transmitFree(), 1));
            }
            char buffer[kChunk + 1];
            const ssize_t n = ::read(app_->master(), buffer, std::min(room, kChunk) + 1);
            if (n <= 0) {
                break;  // EAGAIN; the kept slave rules out a hang-up here
            }
            if (buffer[0] == TIOCPKT_DATA) {
                passFromApp(now, std::string_view(buffer + 1, static_cast<std::size_t>(n - 1)));
                break;
            }
            settingsChanged = settingsChanged || (buffer[0] & TIOCPKT_IOCTL);
        }
        if (settingsChanged) {
            checkSettings(now);
        }
    }

    void passFromApp(Clock::time_point now, std::string_view bytes) {
        tracker_.feed(Direction::ToPrinter, now, bytes);
        output_.drain(tracker_);
        if (!port_.isOpen()) {
            output_.write(now, trace::byteRecord(Direction::ToPrinter, "dropped", {},
                                                 std::to_string(bytes.size()) +
                                                     " bytes: the printer's device is away"));
            return;
        }
        toPrinter_.append(bytes);
        passToPrinter();
    }

    // A device lost is left in lostPending_ for the loop, which owns the exit.
    void passToPrinter() {
        try {
            const auto room = static_cast<std::size_t>(port_.transmitFree());
            const std::size_t n = std::min(room, toPrinter_.size());
            if (n > 0) {
                port_.WriteText(toPrinter_.substr(0, n));
                toPrinter_.erase(0, n);
            }
        } catch (const PortError& e) {
            lostText_ = e.what();
            lostPending_ = true;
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
            bytes = port_.ReadAvailable();
        } catch (const PortError& e) {
            lostText_ = e.what();
            lostPending_ = true;
            return;
        }
        if (bytes.empty()) {
            return;
        }
        tracker_.feed(Direction::ToHost, now, bytes);
        output_.drain(tracker_);
        if (appOpens_ == 0) {
            output_.write(now, trace::byteRecord(Direction::ToHost, "dropped", {},
                                                 std::to_string(bytes.size()) +
                                                     " bytes: the app's side is closed"));
            return;
        }
        toApp_ = std::move(bytes);
        writeToApp();
    }

    // Returns the exit status, or 0 to go on (--reconnect).
    int printerLost(Clock::time_point now) {
        lostPending_ = false;
        const std::string text = std::exchange(lostText_, {});
        toPrinter_.clear();
        toApp_.clear();
        port_.ClosePort();
        if (!options_.reconnect) {
            output_.finish();
        }
        tracker_.finish(now);
        output_.drain(tracker_);
        output_.write(now, trace::byteRecord(Direction::ToHost, "hangup", {}, text), true);
        if (options_.reconnect) {
            output_.note(
                now, "keeping the app's side; trying " + port_.portName() + " every 500 ms", true);
            reconnectAt_ = now + kReconnectEvery;
            return 0;
        }
        output_.note(now, "hanging up the app's side", true);
        writeSummary(now);
        app_->close();
        link_.remove();
        return kDeviceFailed;
    }

    void tryReconnect(Clock::time_point now) {
        try {
            port_.OpenPort();
            reconnectAt_.reset();
            output_.write(
                now,
                trace::byteRecord(Direction::Remark, "open", {}, port_.portName() + " is back"),
                true);
        } catch (const PortError&) {
            reconnectAt_ = now + kReconnectEvery;
        }
    }

    void writeSummary(Clock::time_point now) {
        for (const trace::TraceRecord& r : exitSummary(tracker_.stats(), kMonitorParties)) {
            output_.write(now, r, true);
        }
    }

    void end(Clock::time_point now, const char* signal) {
        output_.finish();
        output_.note(now, std::string("ending on ") + signal, true);
        tracker_.finish(now);
        output_.drain(tracker_);
        writeSummary(now);
        // Whatever is still on its way is passed on before both sides close.
        if (!toApp_.empty()) {
            writeToApp();
        }
        port_.ClosePort();
        app_->close();
        link_.remove();
    }

    const MonitorOptions& options_;
    MonitorOutput& output_;
    int signalFd_;
    ExchangeTracker tracker_;
    TAfComPort port_;
    std::optional<pty::PtyDevice> app_;  // made once the printer's device is open
    pty::DeviceLink link_;
    int inotify_ = -1;
    int appOpens_ = 0;
    bool settingsSeen_ = false;
    speed_t appSpeed_ = B9600;
    std::string toPrinter_;  // read from the app, waiting for room in the port
    std::string toApp_;      // read from the printer, waiting for the app to read
    std::optional<Clock::time_point> reconnectAt_;
    bool lostPending_ = false;
    std::string lostText_;
};

}  // namespace

void reportOpenFailure(const PortError& e, const std::string& device) {
    if (!device.empty()) {
        std::fprintf(stderr, "comdireta-monitor: %s\n", openFailureText(e, device).c_str());
        return;
    }
    std::fprintf(stderr, "comdireta-monitor: %s%s%s\n", e.what(), e.reason().empty() ? "" : ": ",
                 e.reason().c_str());
}

std::optional<const char*> signalName(int signalFd) {
    signalfd_siginfo info{};
    if (::read(signalFd, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) {
        return std::nullopt;
    }
    return info.ssi_signo == SIGINT ? "SIGINT" : "SIGTERM";
}

int runRelay(const MonitorOptions& options, MonitorOutput& output, int signalFd) {
    Relay relay(options, output, signalFd);
    return relay.run();
}

}  // namespace comdireta::monitor
