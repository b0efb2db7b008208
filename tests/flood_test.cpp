// Floods: a printer that sends without end. More than the receive queue
// holds, frames over 2001 bytes, zero bytes, ETX everywhere. Between reads
// the window must keep its event loop turning, answer each failed read with
// NAK and nothing else, keep its memory bounded, and afterwards read a good
// frame as usual. A command whose reply turns into a flood must still end,
// on the reply's size bound.

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <atomic>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

#include "display.h"
#include "form1.h"
#include "form_texts.h"
#include "frame.h"
#include "port_ticker.h"
#include "support/box_watcher.h"
#include "support/fake_printer.h"
#include "support/proc_stats.h"
#include "support/pty_peer.h"
#include "support/resource_ceilings.h"

namespace comdireta {
namespace {

using namespace std::chrono_literals;
using test::BoxWatcher;
using test::memoLines;
using test::printerFrame;
using test::PtyPeer;
using test::waitUntil;

// What one read() of a tty gives at most: the line discipline's buffer.
// A read attempt of the exchange takes in at most its size bound plus one
// more read.
constexpr std::size_t kOneRead = 4096;
constexpr std::size_t kProbeEvery = 16 * 1024;

// A field of this process's /proc/self/status in KiB.
long statusKib(const std::string& field) {
    return test::statusKib(::getpid(), field).value_or(-1);
}

// Sets VmHWM back to the present resident size, so that it shows the peak of
// what follows alone (Linux 4.0 and later).
void resetPeakMemory() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// The printer's end of a pty, played by one thread: it writes a stream as
// fast as the line takes it and counts the answers the tool sends back.
class FloodPrinter {
public:
    FloodPrinter() : thread_([this] { run(); }) {}
    ~FloodPrinter() {
        stop_ = true;
        thread_.join();
    }

    const std::string& path() const { return peer_.path(); }

    // `pattern` over and over, `total` bytes of it; with afterCommand, only
    // once a command frame has come, behind an ACK. `mark` is called from
    // this printer's thread after every kProbeEvery bytes.
    void stream(std::string pattern, std::size_t total, bool afterCommand,
                std::function<void()> mark = {}) {
        std::lock_guard lock(mutex_);
        pattern_ = std::move(pattern);
        total_ = total;
        waitForCommand_ = afterCommand;
        mark_ = std::move(mark);
        offset_ = 0;
        written = 0;
        acks = naks = 0;
        writtenAtFirstNak = 0;
        streamingAtFirstNak = false;
        streaming_ = !afterCommand;
        done = false;
        pending_.clear();
        resend_.clear();
        resendDue_ = false;
    }

    // Ends the stream where it is.
    void stopStream() {
        std::lock_guard lock(mutex_);
        total_ = written;
    }

    // A frame, sent again after each NAK until an ACK, as a printer does
    // with its reply.
    void sendUntilAcked(const std::string& frame) {
        std::lock_guard lock(mutex_);
        resend_ = frame;
        resendDue_ = true;
    }

    // No more marks: the test that asked for them is over.
    void forgetMark() {
        std::lock_guard lock(mutex_);
        mark_ = {};
    }

    std::atomic<std::size_t> written = 0;  // bytes of the stream
    std::atomic<bool> done = false;        // the whole stream is written
    std::atomic<int> acks = 0;
    std::atomic<int> naks = 0;
    std::atomic<std::size_t> writtenAtFirstNak = 0;
    std::atomic<bool> streamingAtFirstNak = false;

private:
    void run() {
        std::string frame;
        while (!stop_) {
            bool wantWrite;
            {
                std::lock_guard lock(mutex_);
                // A copy that drew no answer at all (on a loaded machine it
                // can land glued to the stream's tail, which the tool throws
                // away as noise) is sent again, as a printer would.
                if (!resend_.empty() && !resendDue_ && pending_.empty() &&
                    std::chrono::steady_clock::now() - resentAt_ > std::chrono::seconds(1)) {
                    resendDue_ = true;
                }
                wantWrite = !pending_.empty() || resendDue_ || (streaming_ && written < total_);
            }
            pollfd p{peer_.masterFd(), static_cast<short>(POLLIN | (wantWrite ? POLLOUT : 0)), 0};
            // Bounded, so that the destructor's stop is seen.
            if (::poll(&p, 1, 20) <= 0) {
                continue;
            }
            if (p.revents & POLLIN) {
                char buf[512];
                const ssize_t n = ::read(peer_.masterFd(), buf, sizeof buf);
                for (ssize_t i = 0; i < n; ++i) {
                    take(buf[i], frame);
                }
            }
            if (p.revents & POLLOUT) {
                writeSome();
            }
        }
    }

    void take(char byte, std::string& frame) {
        std::lock_guard lock(mutex_);
        if (!frame.empty()) {
            frame += byte;
            const std::size_t n = frame.size();
            if (n >= 3 && frame[n - 2] == ETX) {
                frame.clear();
                if (waitForCommand_) {
                    waitForCommand_ = false;
                    streaming_ = true;
                    pending_ += ACK;
                }
            }
        } else if (byte == STX) {
            frame = byte;
        } else if (waitForCommand_) {
            return;  // answers to what came before the command
        } else if (byte == ACK) {
            ++acks;
            // An ACK that comes before the frame has gone out answers the
            // stream's tail (a stretch whose checksum matched by chance): the
            // frame is still to be sent.
            if (!resendDue_) {
                resend_.clear();
            }
        } else if (byte == NAK) {
            if (naks++ == 0) {
                writtenAtFirstNak = written.load();
                streamingAtFirstNak = streaming_ && written < total_;
            }
            // The NAK may answer the stream's tail and not the frame: a copy
            // is sent all the same, never more than one at a time.
            resendDue_ = !resend_.empty();
        }
    }

    void writeSome() {
        std::function<void()> mark;
        std::size_t before = 0;
        {
            std::lock_guard lock(mutex_);
            if (resendDue_) {
                pending_ += resend_;
                resendDue_ = false;
                resentAt_ = std::chrono::steady_clock::now();
            }
            std::string chunk = pending_;
            const std::size_t fromPending = chunk.size();
            if (streaming_) {
                while (chunk.size() < kOneRead && written + (chunk.size() - fromPending) < total_) {
                    chunk += pattern_[offset_++ % pattern_.size()];
                }
            }
            if (chunk.empty()) {
                return;
            }
            const ssize_t n = ::write(peer_.masterFd(), chunk.data(), chunk.size());
            const std::size_t sent = n > 0 ? static_cast<std::size_t>(n) : 0;
            // What did not fit is made again, from where the pattern stands.
            const std::size_t streamSent = sent > fromPending ? sent - fromPending : 0;
            offset_ -= (chunk.size() - fromPending) - streamSent;
            pending_.erase(0, std::min(sent, fromPending));
            before = written;
            written += streamSent;
            if (streaming_ && written >= total_) {
                done = true;
            }
            if (before / kProbeEvery != written / kProbeEvery) {
                mark = mark_;
            }
        }
        if (mark) {
            mark();
        }
    }

    PtyPeer peer_;
    std::mutex mutex_;
    std::string pattern_;
    std::size_t offset_ = 0;
    std::size_t total_ = 0;
    bool waitForCommand_ = false;
    bool streaming_ = false;
    std::string pending_;  // ACK and frames, before the stream's next bytes
    std::string resend_;
    bool resendDue_ = false;
    std::chrono::steady_clock::time_point resentAt_{};
    std::function<void()> mark_;
    std::atomic<bool> stop_ = false;
    std::thread thread_;
};

std::string repeated(const std::string& unit, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) {
        out += unit;
    }
    return out;
}

std::string randomBytes(std::size_t n, std::uint32_t seed, bool withEtx = true) {
    std::mt19937 random(seed);
    std::string out;
    while (out.size() < n) {
        const char c = static_cast<char>(random() & 0xFF);
        if (withEtx || c != ETX) {
            out += c;
        }
    }
    return out;
}

class FloodTest : public ::testing::Test {
protected:
    void SetUp() override {
        form = std::make_unique<TForm1>();
        form->port().setResolver(fixedPorts({{3, printer.path()}}));
        boxes.seen.clear();
        form->show();
        form->RadioButton3->click();
        ASSERT_TRUE(form->port().isOpen());
        QObject::connect(form->Timer1, &PortTicker::timeout, [this] { ++ticks; });
    }
    void TearDown() override {
        printer.forgetMark();
        printer.stopStream();
        // Probes of a case that failed half-way must not run after it.
        QCoreApplication::removePostedEvents(qApp, QEvent::MetaCall);
    }

    FloodPrinter printer;
    BoxWatcher boxes;
    std::unique_ptr<TForm1> form;
    std::atomic<int> ticks = 0;  // poll reads: Timer1's ticks
};

// Where the window stood when a probe posted from the printer's thread ran.
struct Probes {
    std::mutex mutex;
    int posted = 0;
    int run = 0;
    int maxTickLag = 0;  // poll reads between posting and running
    bool firstRanWhileFlooding = false;
};

TEST_F(FloodTest, TheWindowStaysResponsiveAndAnswersAFloodWithNaksAlone) {
    const std::size_t total = 256 * 1024;
    struct Case {
        const char* what;
        std::string pattern;
        bool canPassByChance;  // may hold a stretch whose checksum happens to match
    };
    // Over 2001 bytes: the checksum takes in the first 2001 only, so these
    // frames are good ones; read whole they are taken, read in a run they are not.
    const std::string longFrame = printerFrame(std::string(3000, 'F'));
    const Case cases[] = {
        // First: the only one whose ACKs are all counted, and no late
        // answer of a case before it can come in.
        {"zero bytes", std::string(4096, '\0'), false},
        {"random bytes", randomBytes(total, 7), true},
        {"ETX alone", std::string(4096, ETX), true},
        {"frames of 3003 bytes, back to back", longFrame, true},
        {"ETX, x pairs", repeated(std::string{ETX, 'x'}, 2048), true},
    };
    form->link().bounds().replyGap = 100ms;
    const std::size_t maxReply = form->link().bounds().maxReplyBytes;
    // Its checksum is neither 0x00 nor 0x80: two copies of a frame whose
    // bytes add up to 0 modulo 256, read as one, pass the additive checksum.
    const std::string good = printerFrame("*34+0000|00000000");

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        boxes.seen.clear();
        form->Memo1->clear();
        auto probes = std::make_shared<Probes>();
        auto mark = [this, probes] {
            const int ticksAtPost = ticks;
            const bool floodingAtPost = !printer.done;
            {
                std::lock_guard lock(probes->mutex);
                ++probes->posted;
            }
            QMetaObject::invokeMethod(
                qApp,
                [this, probes, ticksAtPost, floodingAtPost] {
                    std::lock_guard lock(probes->mutex);
                    if (probes->run++ == 0) {
                        probes->firstRanWhileFlooding = floodingAtPost && !printer.done;
                    }
                    probes->maxTickLag = std::max(probes->maxTickLag, ticks - ticksAtPost);
                },
                Qt::QueuedConnection);
        };
        resetPeakMemory();
        const long residentBefore = statusKib("VmHWM");
        ASSERT_GT(residentBefore, 0);

        printer.stream(c.pattern, total, false, mark);
        ASSERT_TRUE(waitUntil([&] { return printer.done.load(); }, 60s));
        // Whatever the stream's tail runs into is refused, and sent again.
        printer.sendUntilAcked(good);
        ASSERT_TRUE(
            waitUntil([&] { return !memoLines(form->Memo1).isEmpty() && printer.acks > 0; }, 30s));
        ASSERT_TRUE(waitUntil([&] {
            std::lock_guard lock(probes->mutex);
            return probes->run == probes->posted;
        }));
        const long peak = statusKib("VmHWM");

        // The good frame, once or more: a NAK that answered the stream's
        // tail brought a copy too.
        const QStringList taken = memoLines(form->Memo1);
        EXPECT_EQ(taken, QStringList(taken.size(), displayBytes(good)));
        EXPECT_TRUE(boxes.seen.empty())
            << boxes.seen.size() << " boxes, the first " << boxes.seen[0].text.toStdString();
        const int answers = printer.acks + printer.naks;
        // Each read attempt ends once it holds more than the size bound, so
        // it takes in at most that plus one read.
        EXPECT_GE(answers, static_cast<int>(total / (maxReply + kOneRead)));
        // And it needs at least 4 bytes (ETX, checksum, and two before): no NAK storm.
        EXPECT_LE(answers, static_cast<int>(total / 4) + 10);
        if (!c.canPassByChance) {
            // Each ACK is written before its line is appended, in the same
            // read; the printer may not have heard the last ones yet.
            EXPECT_LE(printer.acks, taken.size()) << "only the good frame is taken";
        }
        {
            std::lock_guard lock(probes->mutex);
            EXPECT_GE(probes->posted, static_cast<int>(total / kProbeEvery) - 1);
            EXPECT_TRUE(probes->firstRanWhileFlooding)
                << "the event loop waited for the flood's end";
            // Posted between two reads, a probe runs before the second one
            // is over: the loop turns between every two reads.
            EXPECT_LE(probes->maxTickLag, 2);
        }
        if (test::kResourceCeilings) {
            EXPECT_LE(peak - residentBefore, 32 * 1024) << "KiB over " << residentBefore;
        }
        std::printf(
            "[ flood    ] %-36s %7zu bytes: %4d NAKs, %2d ACKs, %3d reads, probe lag %d,"
            " peak RSS %ld KiB (%+ld)\n",
            c.what, total, printer.naks.load(), printer.acks.load(), ticks.load(),
            probes->maxTickLag, peak, peak - residentBefore);
        ticks = 0;
    }
}

// A command whose reply turns into a stream ends on the reply's bounds with
// the checksum message, however long the stream goes on.
TEST_F(FloodTest, ACommandWhoseReplyFloodsEndsOnItsBounds) {
    struct Case {
        const char* what;
        std::string pattern;
        std::size_t total;
        bool endsOnSize;  // else on the gap
    };
    const Case cases[] = {
        {"zero bytes without end", std::string(4096, '\0'), 1024 * 1024, true},
        {"random bytes without ETX", randomBytes(8192, 11, false), 1024 * 1024, true},
        {"0xFF without end", std::string(4096, '\xFF'), 1024 * 1024, true},
        // Not zero bytes: those, in the read that brings the ACK, are not
        // taken for the reply's start.
        {"100 bytes of 0xFF, then silence", std::string(100, '\xFF'), 100, false},
    };
    form->link().bounds().replyGap = 200ms;
    const std::string unset = "(unset)";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        boxes.seen.clear();
        form->Memo2->clear();
        printer.stream(c.pattern, c.total, true);
        std::string result = unset;
        form->SendCommand("*15", result);

        EXPECT_EQ(result, unset);
        ASSERT_EQ(boxes.seen.size(), 1u);
        EXPECT_EQ(boxes.seen[0].text, QString::fromUtf8(form::texts::kBadChecksum));
        EXPECT_EQ(memoLines(form->Memo2), QStringList{displayBytes(buildFrame("*15"))});
        ASSERT_TRUE(waitUntil([&] { return printer.naks > 0; }));
        if (c.endsOnSize) {
            EXPECT_TRUE(printer.streamingAtFirstNak) << "ended only when the stream did";
            EXPECT_LT(printer.writtenAtFirstNak, c.total / 4);
        }
        printer.stopStream();
        EXPECT_EQ(printer.acks, 0);
    }
}

}  // namespace
}  // namespace comdireta
