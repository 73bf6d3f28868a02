// Standard output and error on a Windows console, written a whole line at a time: a console
// shows every write on its own, so text that reaches it in pieces (the C runtime writes an
// unbuffered stream byte by byte) shows a letter outside ASCII as garbage.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <streambuf>
#include <string>
#include <string_view>

namespace mosaico {

// A stream buffer that hands its text to `sink` in whole lines: every line as it ends, the
// unfinished rest only when the stream is flushed, and never a UTF-8 letter cut in two.
class LineWriter : public std::streambuf {
  public:
    using Sink = std::function<bool(std::string_view)>;
    explicit LineWriter(Sink sink);
    ~LineWriter() override;

  protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* data, std::streamsize count) override;
    int sync() override;

  private:
    // Hands over the ended lines, and with `all` the rest too (but a letter's first bytes).
    bool pass(bool all);

    Sink sink_;
    std::string pending_;
};

// While it lives, std::cout and std::cerr write through a LineWriter to their console when
// they have one (platform::IsConsole); streams to pipes and files, and every stream on
// systems whose terminals take bytes, are left as they are.
class ConsoleStreams {
  public:
    ConsoleStreams();
    ~ConsoleStreams();
    ConsoleStreams(const ConsoleStreams&) = delete;
    ConsoleStreams& operator=(const ConsoleStreams&) = delete;

  private:
    struct Installed;
    std::unique_ptr<Installed> installed_[2];
};

}  // namespace mosaico
