/*
 * Carries out one exchange at a time on a single descriptor, waiting in poll before each read.
 * Bytes that arrive behind the ACK in the same read are handed on as the start of the reply, which
 * readFrame completes and acknowledges.
 */
#include "bare_client.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <stdexcept>
#include <utility>

#include "frame.h"

namespace comdireta::bench {

BareClient::BareClient(const std::string& device) {
    fd_ = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios t{};
    if (fd_ < 0 || tcgetattr(fd_, &t) != 0) {
        throw std::runtime_error("the bare client cannot open " + device);
    }
    cfmakeraw(&t);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    tcsetattr(fd_, TCSANOW, &t);
}

BareClient::BareClient(int fd, Transform decode, Transform encode)
    : fd_(fd), decode_(std::move(decode)), encode_(std::move(encode)) {}

BareClient::~BareClient() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

std::string BareClient::readSome() {
    pollfd p{fd_, POLLIN, 0};
    // The five seconds bound each wait, not the whole exchange.
    if (::poll(&p, 1, 5000) <= 0) {
        throw std::runtime_error("the bare client's sim did not answer");
    }
    char chunk[256];
    const ssize_t n = ::read(fd_, chunk, sizeof chunk);
    const std::string got = n > 0 ? std::string(chunk, static_cast<std::size_t>(n)) : std::string();
    return decode_ ? decode_(got) : got;
}

std::string BareClient::send(const std::string& command) {
    const std::string frame = encode_ ? encode_(buildFrame(command)) : buildFrame(command);
    if (::write(fd_, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size())) {
        throw std::runtime_error("the bare client could not write");
    }
    std::string got;
    // A read can decode to nothing, for instance when it held only Telnet commands, so it goes on
    // until a real byte is there.
    while (got.empty()) {
        got = readSome();
    }
    if (got[0] != ACK) {
        throw std::runtime_error("the bare client's sim did not answer ACK");
    }
    return readFrame(got.substr(1));
}

std::string BareClient::answerFrame() {
    return readFrame({});
}

std::string BareClient::readFrame(std::string start) {
    // The checksum follows ETX, so ETX in the last place but one means the frame is whole: in a
    // 4-byte frame, index 2. The checksum itself is not verified here.
    while (start.size() < 4 || start[start.size() - 2] != ETX) {
        start += readSome();
    }
    const char ack = ACK;
    (void)!::write(fd_, &ack, 1);
    return start;
}

}  // namespace comdireta::bench
