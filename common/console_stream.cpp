// Whole lines to a console.
#include "common/console_stream.hpp"

#include <iostream>
#include <memory>

#include "common/platform.hpp"

namespace mosaico {

namespace {

// How many bytes at the end of `text` are the start of a UTF-8 letter whose rest is to come.
std::size_t UnfinishedLetter(std::string_view text) {
    // The longest UTF-8 letter has 4 bytes, so at most 3 can be waiting for the rest.
    const std::size_t look = std::min<std::size_t>(text.size(), 3);
    for (std::size_t back = 1; back <= look; ++back) {
        const auto byte = static_cast<unsigned char>(text[text.size() - back]);
        if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
        const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        // Text ending in E2 82 stops at back 2 with length 3, so 2 bytes are held back; with the
        // third byte there, back equals the length and nothing is.
        return length > back ? back : 0;
    }
    return 0;
}

}  // namespace

LineWriter::LineWriter(Sink sink) : sink_(std::move(sink)) {}

LineWriter::~LineWriter() { pass(true); }

// No put area is set, so a single character put into the stream comes here and takes the same way
// as longer text.
LineWriter::int_type LineWriter::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
}

std::streamsize LineWriter::xsputn(const char* data, std::streamsize count) {
    const std::string_view text(data, static_cast<std::size_t>(count));
    pending_.append(text);
    // Without a newline the text just waits in pending_; a failed sink gives 0, which the stream
    // takes as a failed write.
    if (text.find('\n') != std::string_view::npos && !pass(false)) return 0;
    return count;
}

int LineWriter::sync() { return pass(true) ? 0 : -1; }

bool LineWriter::pass(bool all) {
    // With "ab\ncd" pending, pass(false) hands over 3 bytes and pass(true) all 6 less any
    // unfinished letter, here 5.
    std::size_t end = pending_.rfind('\n');
    end = end == std::string::npos ? 0 : end + 1;
    if (all) end = pending_.size() - UnfinishedLetter(pending_);
    if (end == 0) return true;
    const bool written = sink_(std::string_view(pending_).substr(0, end));
    // Erased even when the sink failed, so that text is dropped and not sent again with the next
    // line.
    pending_.erase(0, end);
    return written;
}

struct ConsoleStreams::Installed {
    std::ostream& stream;
    std::streambuf* previous;
    bool unitbuf;
    LineWriter writer;
};

ConsoleStreams::ConsoleStreams() {
    const std::pair<std::ostream*, platform::StandardStream> streams[] = {
        {&std::cout, platform::StandardStream::Output},
        {&std::cerr, platform::StandardStream::Error}};
    for (std::size_t i = 0; i < 2; ++i) {
        auto [stream, which] = streams[i];
        if (!platform::IsConsole(which)) continue;
        // Earlier text leaves through the old buffer first, which keeps the order.
        stream->flush();
        installed_[i].reset(new Installed{*stream, stream->rdbuf(),
                                          (stream->flags() & std::ios::unitbuf) != 0,
                                          LineWriter([which = which](std::string_view text) {
                                              return platform::WriteToConsole(which, text);
                                          })});
        // A flush after every piece would hand over pieces of lines.
        stream->unsetf(std::ios::unitbuf);
        stream->rdbuf(&installed_[i]->writer);
    }
}

ConsoleStreams::~ConsoleStreams() {
    for (const auto& installed : installed_) {
        if (!installed) continue;
        // The flush must come while the writer is still the stream's buffer, and the old buffer
        // must be back before installed_ frees the writer.
        installed->stream.flush();
        installed->stream.rdbuf(installed->previous);
        if (installed->unitbuf) installed->stream.setf(std::ios::unitbuf);
    }
}

}  // namespace mosaico
