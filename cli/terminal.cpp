// mosaico-cli's output streams by verbosity, and its progress bar.
#include "cli/terminal.hpp"

#include <algorithm>
#include <cstdio>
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
    return std::cerr << "mosaico-cli: warning: ";
}

ProgressLine::ProgressLine()
    : enabled_(gVerbosity != Verbosity::Quiet && platform::StandardErrorIsTerminal()) {}

bool ProgressLine::due() const {
    return enabled_ && std::chrono::steady_clock::now() - lastDraw_ >= kInterval;
}

void ProgressLine::tick() {
    if (!due()) return;
    lastDraw_ = std::chrono::steady_clock::now();
    draw();
}

void ProgressLine::finish(std::string_view label) {
    if (!enabled_) return;
    label_ = label;
    position_ = maximum_ = std::max<std::int64_t>(maximum_, 1);
    draw();
    std::fputc('\n', stderr);
    std::fflush(stderr);
    drawn_ = false;
}

void ProgressLine::clear() {
    if (!drawn_) return;
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    drawn_ = false;
}

std::string ProgressLine::Line(std::int64_t position, std::int64_t maximum,
                               std::string_view label) {
    constexpr std::int64_t kWidth = 30;
    const std::int64_t done = maximum > 0 ? std::clamp<std::int64_t>(position, 0, maximum) : 0;
    const std::int64_t filled = maximum > 0 ? kWidth * done / maximum : 0;
    const std::int64_t percent = maximum > 0 ? 100 * done / maximum : 0;
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.resize(kWidth, '-');
    std::string share = std::to_string(percent) + "%";
    share.insert(0, 4 - std::min<std::size_t>(share.size(), 4), ' ');
    std::string text(label);
    if (text.size() > 40) text = "..." + text.substr(text.size() - 37);
    return "[" + bar + "] " + share + " " + text;
}

void ProgressLine::draw() {
    const std::string line = Line(position_, maximum_, label_);
    std::fprintf(stderr, "\r%s\033[K", line.c_str());
    std::fflush(stderr);
    drawn_ = true;
}

}  // namespace mosaico::cli
