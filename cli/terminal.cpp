// mosaico-cli's output streams by verbosity, and its progress bar.
#include "cli/terminal.hpp"

#include <algorithm>
#include <iostream>
#include <streambuf>

#include "common/platform.hpp"

namespace mosaico::cli {

namespace {

Verbosity gVerbosity = Verbosity::Normal;

constexpr std::chrono::milliseconds kInterval{80};

// A stream that drops everything written to it.
class NullBuffer : public std::streambuf {
  protected:
    // Returning eof would set the stream's badbit, so even an eof argument is turned into another
    // value.
    int overflow(int c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

std::ostream& Nowhere() {
    static NullBuffer buffer;
    static std::ostream stream(&buffer);
    return stream;
}

}  // namespace

void SetVerbosity(Verbosity verbosity) { gVerbosity = verbosity; }
Verbosity CurrentVerbosity() { return gVerbosity; }

std::ostream& Say() { return gVerbosity == Verbosity::Quiet ? Nowhere() : std::cout; }
std::ostream& Detail() { return gVerbosity == Verbosity::Verbose ? std::cerr : Nowhere(); }
std::ostream& Warn() {
    if (gVerbosity == Verbosity::Quiet) return Nowhere();
    // The prefix goes out on each call, so a message needs one call, with the rest chained onto
    // the returned stream.
    return std::cerr << "mosaico-cli: warning: ";
}

// Verbosity is read once, here, so SetVerbosity must run first. enabled_ is declared before
// escapes_ and so is set by the time escapes_ reads it.
ProgressLine::ProgressLine()
    : enabled_(gVerbosity != Verbosity::Quiet && platform::StandardErrorIsTerminal()),
      escapes_(enabled_ && platform::EnableTerminalEscapes()) {}

bool ProgressLine::due() const {
    return enabled_ && std::chrono::steady_clock::now() - lastDraw_ >= kInterval;
}

void ProgressLine::tick() {
    if (!due()) return;
    lastDraw_ = std::chrono::steady_clock::now();
    draw(Line(position_, maximum_, label_));
}

void ProgressLine::finish(std::string_view label) {
    if (!enabled_) return;
    label_ = label;
    // At least 1, because Line shows 0% for a maximum of 0.
    position_ = maximum_ = std::max<std::int64_t>(maximum_, 1);
    draw(Line(position_, maximum_, label_));
    std::cerr << '\n' << std::flush;
    // Makes a later clear(), the destructor's included, leave the finished bar alone.
    drawn_ = 0;
}

void ProgressLine::clear() {
    if (drawn_ == 0) return;
    draw({});
    // Without escapes, draw() has just written spaces and left the cursor after them.
    std::cerr << '\r' << std::flush;
}

std::string ProgressLine::Line(std::int64_t position, std::int64_t maximum,
                               std::string_view label) {
    constexpr std::int64_t kWidth = 30;
    const std::int64_t done = maximum > 0 ? std::clamp<std::int64_t>(position, 0, maximum) : 0;
    // Rounds down: 1 of 3 gives 10 of 30 marks and 33%.
    const std::int64_t filled = maximum > 0 ? kWidth * done / maximum : 0;
    const std::int64_t percent = maximum > 0 ? 100 * done / maximum : 0;
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.resize(kWidth, '-');
    std::string share = std::to_string(percent) + "%";
    // Pads to four characters, so "5%" gets two spaces; the min keeps the unsigned subtraction
    // from wrapping.
    share.insert(0, 4 - std::min<std::size_t>(share.size(), 4), ' ');
    // A long label keeps its end, cut between two UTF-8 letters.
    std::size_t from = label.size() > 40 ? label.size() - 37 : 0;
    while (from > 0 && from < label.size() && (label[from] & 0xC0) == 0x80) ++from;
    // A 50-byte label starts at byte 13, or later if that is inside a letter: "..." and at most 37
    // bytes.
    return "[" + bar + "] " + share + " " + (from > 0 ? "..." : "") +
           std::string(label.substr(from));
}

void ProgressLine::draw(const std::string& line) {
    std::size_t width = 0;
    // Counts UTF-8 letters, not bytes, by skipping continuation bytes.
    for (const char c : line) width += (c & 0xC0) != 0x80;
    std::string text = "\r" + line;
    if (escapes_) {
        text += "\033[K";
    } else if (width < drawn_) {
        // After 60 characters, a line of 50 gets 10 spaces to cover the old end.
        text.append(drawn_ - width, ' ');
    }
    std::cerr << text << std::flush;
    drawn_ = width;
}

}  // namespace mosaico::cli
