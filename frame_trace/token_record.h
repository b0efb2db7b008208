// How a token of the frame reader is written in a trace, the same in every
// program: a frame with its checksum verdict, ACK, NAK, and noise for
// everything else, a frame given up ("incomplete frame") and one too long to
// be a frame (its length and first bytes) included, so that a reader of any
// trace finds the bytes that were no frame under one kind.
#pragma once

#include <string>

#include "frame_reader.h"
#include "trace_record.h"

namespace comdireta::trace {

// note: the writer's remark, after what the token itself calls for.
TraceRecord tokenRecord(Direction direction, const Token& token, const std::string& note = {});

}  // namespace comdireta::trace
