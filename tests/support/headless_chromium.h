// Pages opened in headless Chromium as a person opens a file from disk, for
// the report's tests and benchmark. A start of Chromium costs seconds, so
// several pages share one: a page of frames, allowed to read the files it
// frames, copies each framed document out after it loaded (and after every
// stretch of the report's timeline was opened, so its script ran), and
// Chromium prints that page.
//
// Chromium runs as root with --no-sandbox, in a throw-away profile, with a
// proxy that refuses everything: a page that needed the network would still
// load, and what it asked for is listed from its own Resource Timing.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace comdireta::test {

struct OpenedPage {
    std::string dom;                   // the document after load, its HTML as the browser has it
    std::string text;                  // what its body shows (innerText)
    std::vector<std::string> fetched;  // every resource the page asked for
    // Every src, href, srcset, data or action that does not stay inside the
    // page (a "#..." link does), and every url( or @import in its styles.
    std::vector<std::string> outside;
    std::size_t rows = 0;  // rows of exchanges once every stretch was opened
    // Each stretch of a report's timeline, opened: its summary, a tab, and
    // how many rows of exchanges it then holds.
    std::vector<std::string> stretches;
};

// Where Chromium is; nullopt when it is not installed.
std::optional<std::string> chromiumPath();

// The pages (absolute paths) in one start; nullopt when Chromium failed or
// did not end by the deadline, with why in `problem`.
std::optional<std::vector<OpenedPage>> openPages(
    const std::vector<std::string>& files, const std::string& scratch, std::string& problem,
    std::chrono::seconds deadline = std::chrono::seconds(90));

// A screenshot of one page at this size; false when none was written.
bool screenshot(const std::string& file, const std::string& png, const std::string& scratch,
                int width = 1200, int height = 900);

// The text with the entities a serialised DOM uses (&amp; &lt; &gt; &quot;
// &nbsp;) read back.
std::string unescapeEntities(std::string_view text);

}  // namespace comdireta::test
