/*
 * Decodes one input in several ways and returns a sentence for each check that fails. The wire
 * decoded in a single feed is the reference: its events and data are what the later checks work
 * on. Byte 0 serves twice, as the seed of the cut points and as the place of the discard. Failures
 * are gathered rather than stopping at the first, so one run can report several.
 */
#include "telnet_harness.h"

#include <cstdint>

#include "com_port_option.h"
#include "telnet_codec.h"

namespace comdireta::fuzz {

namespace {

using telnet::Event;

struct Decoded {
    std::string data;
    std::vector<Event> events;
    bool operator==(const Decoded&) const = default;
};

// The decoder is taken by value, so a caller can start two decodes from the same half-way state
// without one disturbing the other.
Decoded decodeFrom(telnet::Decoder decoder, std::string_view wire,
                   const std::vector<std::size_t>& cuts = {}) {
    Decoded out;
    std::size_t at = 0;
    for (const std::size_t cut : cuts) {
        // Cuts at or past the end are skipped, so `at` never exceeds the size and the last substr
        // cannot throw.
        if (cut > at && cut < wire.size()) {
            decoder.feed(wire.substr(at, cut - at), out.data, out.events);
            at = cut;
        }
    }
    decoder.feed(wire.substr(at), out.data, out.events);
    return out;
}

// The same seed and size give the same cuts, so a failure can be replayed. Each step is 1 to 7
// bytes: seed 0 makes the state 1, then 1103527590, whose upper half 16838 leaves 3 modulo 7, so
// the first cut is at 4.
std::vector<std::size_t> cutsFrom(unsigned char seed, std::size_t size) {
    std::vector<std::size_t> cuts;
    std::uint32_t state = seed * 2654435761u + 1;
    std::size_t at = 0;
    while (size > 0 && at < size) {
        state = state * 1103515245u + 12345u;
        at += 1 + (state >> 16) % 7;
        cuts.push_back(at);
    }
    return cuts;
}

bool isAcceptance(const std::string& answer) {
    return answer.size() == 3 && (static_cast<unsigned char>(answer[1]) == telnet::kWill ||
                                  static_cast<unsigned char>(answer[1]) == telnet::kDo);
}

void checkNegotiation(const std::vector<Event>& events, std::vector<std::string>& broken) {
    telnet::Negotiation negotiation;
    negotiation.start();
    for (const Event& event : events) {
        const std::string answer = negotiation.answer(event);
        if (answer.empty()) {
            continue;
        }
        if (answer.size() != 3 || static_cast<unsigned char>(answer[0]) != telnet::kIac ||
            static_cast<unsigned char>(answer[2]) != event.option) {
            broken.push_back("an answer that is not one command about the option asked");
        }
        // Asks again with the same event, which must not be accepted a second time; repeated
        // refusals are not checked here.
        if (isAcceptance(answer) && isAcceptance(negotiation.answer(event))) {
            broken.push_back("the same request accepted twice in a row: a negotiation loop");
        }
    }
}

}  // namespace

std::vector<std::string> checkTelnetCodec(std::string_view input) {
    std::vector<std::string> broken;
    if (input.empty()) {
        return broken;
    }
    // A one-byte input leaves an empty wire. The discard point below is therefore taken modulo
    // size + 1, which is never zero and also allows the very end.
    const std::string_view wire = input.substr(1);
    const Decoded whole = decodeFrom({}, wire);
    if (decodeFrom({}, wire, cutsFrom(static_cast<unsigned char>(input[0]), wire.size())) !=
        whole) {
        broken.push_back("the reads' boundaries changed what was decoded");
    }
    for (const Event& event : whole.events) {
        if (event.payload.size() > telnet::Decoder::kMaxPayload) {
            broken.push_back("a sub-negotiation's payload over its bound");
        }
    }
    if (decodeFrom({}, telnet::escape(whole.data)) != Decoded{whole.data, {}}) {
        broken.push_back("escaped data did not decode back to itself");
    }
    checkNegotiation(whole.events, broken);

    // A discard at a point of the wire: the decoder as it stands after the
    // part before it, and the rest as the unsent bytes.
    const std::size_t point = static_cast<unsigned char>(input[0]) % (wire.size() + 1);
    telnet::Decoder sent;
    std::string ignoredData;
    std::vector<Event> ignoredEvents;
    sent.feed(wire.substr(0, point), ignoredData, ignoredEvents);
    const std::string kept = telnet::withoutData(sent, wire.substr(point));
    const Decoded fromKept = decodeFrom(sent, kept);
    const Decoded fromRest = decodeFrom(sent, wire.substr(point));
    // Only events are compared, as the data is meant to differ.
    if (fromKept.events != fromRest.events) {
        broken.push_back("a discard lost or changed a command");
    }
    if (fromKept.data.size() > 1) {
        broken.push_back("a discard kept data");
    }

    rfc2217::SettingsCheck check;
    for (const Event& event : whole.events) {
        if (const auto message = rfc2217::serverMessage(event)) {
            check.take(*message);
        }
    }
    if (check.complete() && check.refusal()) {
        broken.push_back("a refused setting counted as complete");
    }
    return broken;
}

}  // namespace comdireta::fuzz
