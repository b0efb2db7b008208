// Text made safe for the report's HTML: whatever a trace holds (a command
// text with "<script>", bytes that are not UTF-8, control bytes) is shown as
// text and never read as markup.
#pragma once

#include <string>
#include <string_view>

namespace comdireta::report {

// UTF-8 text for an element's content or a quoted attribute: & < > " ' as
// entities, every byte that is not part of valid UTF-8 as U+FFFD, control
// characters other than tab and newline as their control pictures.
void appendEscaped(std::string& out, std::string_view text);
std::string escaped(std::string_view text);

// Bytes of the line, one character each: printable ASCII as itself, control
// bytes as their pictures (STX as ␂, ETX ␃, ACK ␆, NAK ␕, DEL ␡), bytes from
// 0xA0 as Latin-1, 0x80 to 0x9F as U+FFFD. Valid UTF-8, not yet escaped.
std::string pictures(std::string_view bytes);

// pictures(), escaped for HTML.
std::string picturesHtml(std::string_view bytes);

// "02 2a 31 35 03 95"
std::string hexText(std::string_view bytes);

// A figure in milliseconds as the report shows it: "0.587", "71.2", "1 204".
std::string formatMs(double ms);

}  // namespace comdireta::report
