// The figures of the report's timing table: per command text, the count,
// min, median, 95th percentile and max of the printer's ACK time, its
// working time and the whole exchange, and the working times' histogram.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "session.h"

namespace comdireta::report {

struct Figures {
    std::size_t count = 0;
    double min = 0;
    double median = 0;  // the mean of the middle two for an even count
    double p95 = 0;     // nearest rank
    double max = 0;
};

struct Histogram {
    double low = 0;    // the first bin's lower edge
    double width = 0;  // of each bin; 0 when every value is the same
    std::vector<std::size_t> bins;
};

struct CommandTiming {
    std::string command;  // the text between STX and ETX
    std::size_t exchanges = 0;
    Figures ack;
    Figures work;
    Figures whole;
    Histogram workHistogram;
};

// nullopt for no values.
std::optional<Figures> figuresOf(const std::vector<double>& values);
Histogram histogramOf(const std::vector<double>& values, std::size_t bins);

// Commands in the order each was first sent; frames the printer sent on its
// own are not commands.
std::vector<CommandTiming> timingByCommand(const Session& session, std::size_t bins = 12);

}  // namespace comdireta::report
