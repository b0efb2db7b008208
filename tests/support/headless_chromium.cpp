/*
 * Writes a batch page with one iframe per file, runs Chromium once over it and reads the results
 * back from the dumped DOM. The page's script puts what it finds in each frame into pre elements
 * with ids such as "page-0-dom", and section() looks these up by id, so the ids in the script and
 * in openPages() must stay the same. A last element, "done", appears when the count of unfinished
 * frames reaches zero and marks the dump as complete. screenshot() shares the arguments and the
 * runner but opens its file directly.
 */
#include "support/headless_chromium.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/child_process.h"

namespace comdireta::test {

namespace {

// Copies each framed document out, once every frame loaded and every
// stretch of its timeline was opened (the toggle events and the rows they
// build run as tasks of their own: a moment later they are done).
// Each frame calls loaded() from its onload attribute, so that a frame that
// loads before any script of this page ran is not missed.
constexpr const char* kCollect = R"JS(
var left=0;
function pre(id,text){var p=document.createElement('pre');p.id=id;p.textContent=text;document.body.appendChild(p);}
function collect(f,k){var d=f.contentDocument,w=f.contentWindow,out=[];
 var attrs=['src','href','xlink:href','srcset','data','action','poster','background'];
 d.querySelectorAll('*').forEach(function(n){attrs.forEach(function(a){var v=n.getAttribute(a);if(v!=null&&v.charAt(0)!=='#')out.push(n.tagName+' '+a+'='+v);});
  var st=n.getAttribute('style');if(st&&/url\(|@import/i.test(st))out.push(n.tagName+' style='+st);});
 d.querySelectorAll('style').forEach(function(s){if(/url\(|@import/i.test(s.textContent))out.push('style sheet: url( or @import');});
 pre('page-'+k+'-dom',d.documentElement.outerHTML);pre('page-'+k+'-text',d.body.innerText);
 pre('page-'+k+'-fetched',w.performance.getEntriesByType('resource').map(function(e){return e.name;}).join('\n'));
 pre('page-'+k+'-outside',out.join('\n'));pre('page-'+k+'-rows',String(d.querySelectorAll('tr.good,tr.bad').length));
 var st=[];d.querySelectorAll('details.bucket').forEach(function(b){st.push(b.querySelector('summary').textContent+'\t'+b.querySelectorAll('.rows tr.good,.rows tr.bad').length);});
 pre('page-'+k+'-stretches',st.join('\n'));
 if(--left===0)pre('done','done');}
function loaded(f,k){
 try{f.contentDocument.querySelectorAll('details.bucket').forEach(function(x){x.open=true;});
  setTimeout(function(){collect(f,k);},200);}catch(e){pre('page-'+k+'-error',String(e));if(--left===0)pre('done','done');}}
)JS";

// Escapes text for a double-quoted HTML attribute, so a path with a quote can't end src early:
// a"b&c becomes a&quot;b&amp;c. Each input character is seen once, so the ampersands it adds are
// not escaped again.
std::string attribute(std::string_view text) {
    std::string out;
    for (const char c : text) {
        out += c == '"'   ? std::string("&quot;")
               : c == '&' ? std::string("&amp;")
                          : std::string(1, c);
    }
    return out;
}

std::vector<std::string> chromiumArgs(const std::string& profile) {
    return {*chromiumPath(),
            "--headless",
            "--no-sandbox",
            "--disable-gpu",
            "--no-first-run",
            "--user-data-dir=" + profile,
            "--proxy-server=127.0.0.1:9",
            "--allow-file-access-from-files"};
}

// The text of <pre id="ID"> in the dump, its entities read back.
std::optional<std::string> section(const std::string& dump, const std::string& id) {
    // The whole opening tag is matched, which works because the script sets no attribute but the
    // id.
    const std::string open = "<pre id=\"" + id + "\">";
    const auto start = dump.find(open);
    if (start == std::string::npos) {
        return std::nullopt;
    }
    const auto from = start + open.size();
    // The first closing tag is the element's own: the copied document is text here, so any "<" in
    // it was written out as &lt;.
    const auto end = dump.find("</pre>", from);
    if (end == std::string::npos) {
        return std::nullopt;
    }
    return unescapeEntities(std::string_view(dump).substr(from, end - from));
}

// Empty lines are dropped: "a\n\nb" gives "a" and "b", and an empty section gives an empty list.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) {
            out.push_back(line);
        }
    }
    return out;
}

// Runs Chromium with these arguments, standard output into `out`; its exit
// status, nullopt when it did not end in time.
std::optional<int> runChromium(std::vector<std::string> args, const std::string& out,
                               std::chrono::seconds deadline) {
    // The shell takes the output path as $0 and the command as $@. Output goes to a file because
    // waitForExit() does not read the pipe, and a large dump would fill it and block Chromium.
    // exec gives Chromium the shell's process id, so the status and any signal are its own.
    args.insert(args.begin(), {"/bin/sh", "-c", "out=$0; exec \"$@\" > \"$out\" 2>/dev/null", out});
    ChildProcess chromium(args);
    // When the deadline passes, the child's destructor ends the process on return, so it does not
    // run on into the next test.
    const auto status = chromium.waitForExit(deadline);
    return status;
}

}  // namespace

std::optional<std::string> chromiumPath() {
    // The first path that can be executed wins.
    for (const char* path : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
        if (::access(path, X_OK) == 0) {
            return std::string(path);
        }
    }
    return std::nullopt;
}

std::string unescapeEntities(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    static const std::pair<std::string_view, std::string_view> kEntities[] = {
        {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&nbsp;", "\xC2\xA0"}};
    // Goes through the text once and never reads its own result again, so "&amp;lt;" becomes
    // "&lt;" and not "<". An ampersand that starts none of the listed entities is copied as it is.
    for (std::size_t i = 0; i < text.size();) {
        bool replaced = false;
        if (text[i] == '&') {
            for (const auto& [entity, value] : kEntities) {
                if (text.substr(i, entity.size()) == entity) {
                    out += value;
                    i += entity.size();
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced) {
            out += text[i++];
        }
    }
    return out;
}

std::optional<std::vector<OpenedPage>> openPages(const std::vector<std::string>& files,
                                                 const std::string& scratch, std::string& problem,
                                                 std::chrono::seconds deadline) {
    if (!chromiumPath()) {
        problem = "chromium is not installed";
        return std::nullopt;
    }
    const std::string batch = scratch + "/batch.html";
    {
        // The inner block closes the stream, so the whole page is on disk before Chromium opens
        // it.
        std::ofstream page(batch, std::ios::binary);
        // The count is set in the head, before any frame exists, so a frame that loads early
        // already counts down from the right number.
        page << "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><script>" << kCollect
             << "left=" << files.size() << ";</script></head><body>";
        for (std::size_t k = 0; k < files.size(); ++k) {
            page << "<iframe onload=\"loaded(this," << k << ")\" src=\"file://"
                 << attribute(files[k]) << "\"></iframe>";
        }
        page << "</body></html>";
    }
    std::vector<std::string> args = chromiumArgs(scratch + "/profile-dom");
    // Time runs on as fast as the pages let it, up to this much of it.
    args.insert(args.end(), {"--virtual-time-budget=30000", "--dump-dom", "file://" + batch});
    const std::string out = scratch + "/dom.txt";
    const auto status = runChromium(args, out, deadline);
    // An empty optional is unequal to 0, so a time-out enters here as well as a failed exit.
    if (status != 0) {
        problem = status ? "chromium ended with status " + std::to_string(*status)
                         : "chromium did not end in time";
        return std::nullopt;
    }
    std::ifstream in(out, std::ios::binary);
    const std::string dump((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Chromium can exit with 0 when its time budget ran out before every frame was collected, so
    // the status alone is not enough. An empty file list also ends here, since no frame writes the
    // mark.
    if (dump.find("<pre id=\"done\">") == std::string::npos) {
        problem = "the pages did not all load (" + std::to_string(dump.size()) + " bytes dumped)";
        return std::nullopt;
    }
    std::vector<OpenedPage> pages;
    for (std::size_t k = 0; k < files.size(); ++k) {
        const std::string id = "page-" + std::to_string(k);
        // loaded() writes this section when it can't open a frame's document, and still counts
        // that frame as finished. "done" can therefore stand beside errors, and one failed page
        // fails the whole batch.
        if (const auto error = section(dump, id + "-error")) {
            problem = files[k] + ": " + *error;
            return std::nullopt;
        }
        OpenedPage page;
        page.dom = section(dump, id + "-dom").value_or("");
        page.text = section(dump, id + "-text").value_or("");
        page.fetched = lines(section(dump, id + "-fetched").value_or(""));
        page.outside = lines(section(dump, id + "-outside").value_or(""));
        // The script writes a plain decimal count; a missing section reads as 0, so stoul always
        // gets a number from it.
        page.rows = std::stoul(section(dump, id + "-rows").value_or("0"));
        page.stretches = lines(section(dump, id + "-stretches").value_or(""));
        pages.push_back(std::move(page));
    }
    return pages;
}

bool screenshot(const std::string& file, const std::string& png, const std::string& scratch,
                int width, int height) {
    if (!chromiumPath()) {
        return false;
    }
    // Uses a profile directory of its own, apart from the one openPages() leaves in the same
    // scratch directory.
    std::vector<std::string> args = chromiumArgs(scratch + "/profile-shot");
    args.insert(args.end(),
                {"--hide-scrollbars", "--virtual-time-budget=5000", "--screenshot=" + png,
                 "--window-size=" + std::to_string(width) + "," + std::to_string(height),
                 "file://" + file});
    std::error_code ignored;
    // An old picture is removed first, so that a file found afterwards was written by this run.
    // The error code form keeps a failed removal from throwing.
    std::filesystem::remove(png, ignored);
    const auto status = runChromium(args, scratch + "/shot.txt", std::chrono::seconds(60));
    // A time-out gives an empty optional, which is not equal to 0 and so returns false.
    return status == 0 && std::filesystem::exists(png);
}

}  // namespace comdireta::test
