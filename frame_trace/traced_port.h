// A port that records every byte it moves, both ways, in the frame trace:
// put in front of the real port by a program that drives the printer and
// keeps a log of the line (comdireta-send --log, --pcap).
//
// What is written is recorded once it is queued (tool>printer); what is read
// once it has been read (printer>tool), each cut into frames, ACK, NAK and
// noise by a FrameReader of its own, so a frame that comes in several reads
// is one record, timed by its last byte. Bytes that DiscardInput throws away
// are read first and recorded with the note "discarded", so nothing that
// came is missing from the trace.
//
// Bytes put back (unread) are kept here, not passed on: they were recorded
// when first read and must not be recorded twice. Everything else passes
// through unchanged, errors included (a PortError leaves the records written
// so far in the trace).
#pragma once

#include <string>

#include "frame_reader.h"
#include "port_operations.h"
#include "record_sink.h"

namespace comdireta::trace {

class TracedPort : public PortOperations {
public:
    TracedPort(PortOperations& inner, RecordSink& sink) : inner_(inner), sink_(sink) {}
    // Records a frame begun and not finished, either way, as noise.
    ~TracedPort() override;
    TracedPort(const TracedPort&) = delete;
    TracedPort& operator=(const TracedPort&) = delete;

    void OpenPort() override { inner_.OpenPort(); }
    void DiscardInput() override;
    void DiscardOutput() override { inner_.DiscardOutput(); }
    void WriteText(const std::string& bytes) override;
    void WriteByte(char byte) override;
    int ReceivedCount() override;
    std::string ReadAvailable() override;
    void unread(const std::string& bytes) override { putBack_.insert(0, bytes); }
    bool drain(std::chrono::milliseconds timeout) override { return inner_.drain(timeout); }
    bool waitForInput(std::chrono::milliseconds timeout) override;

    // Records an unfinished frame either way now (as the destructor does).
    void flush();

private:
    void record(Direction direction, FrameReader& reader, const std::string& bytes,
                const std::string& note = {});

    PortOperations& inner_;
    RecordSink& sink_;
    FrameReader toPrinter_;
    FrameReader toHost_;
    std::string putBack_;
};

}  // namespace comdireta::trace
