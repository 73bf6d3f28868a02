// The TDF reader: one pass over the text, counting how deep in sections it is.
#include "gamedata/tdf.hpp"

#include "common/text.hpp"

namespace mosaico {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

class Scanner {
  public:
    explicit Scanner(std::string_view text) : text_(text) {}

    bool atEnd() const { return at_ >= text_.size(); }
    char peek() const { return text_[at_]; }
    void skip() { ++at_; }

    // Skips blanks and comments.
    void skipSpace() {
        while (!atEnd()) {
            if (IsBlank(peek())) {
                skip();
            } else if (startsComment()) {
                skipComment();
            } else {
                return;
            }
        }
    }

    // The text up to (not including) the first of `stops`, the end of the line when
    // `lineEnds`, or a comment; what stopped it is left in place.
    std::string_view until(std::string_view stops, bool lineEnds) {
        const std::size_t start = at_;
        while (!atEnd() && stops.find(peek()) == std::string_view::npos &&
               !(lineEnds && (peek() == '\n' || peek() == '\r')) && !startsComment()) {
            skip();
        }
        return text_.substr(start, at_ - start);
    }

  private:
    bool startsComment() const {
        return peek() == '/' && at_ + 1 < text_.size() &&
               (text_[at_ + 1] == '/' || text_[at_ + 1] == '*');
    }
    void skipComment() {
        const bool line = text_[at_ + 1] == '/';
        const std::size_t end = text_.find(line ? "\n" : "*/", at_ + 2);
        at_ = end == std::string_view::npos ? text_.size() : end + (line ? 1 : 2);
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

}  // namespace

std::optional<std::map<std::string, std::string>> ReadTdfSection(std::string_view text,
                                                                 std::string_view section) {
    Scanner scan(text.substr(0, kMaxTdfBytes));
    std::optional<std::map<std::string, std::string>> found;
    std::size_t depth = 0;      // sections open around the current place
    bool inWanted = false;      // directly inside the wanted section (depth 1)
    bool nextIsWanted = false;  // the last name read is the wanted one, its "{" to come
    while (true) {
        scan.skipSpace();
        if (scan.atEnd()) break;
        const char c = scan.peek();
        if (c == '[') {
            scan.skip();
            const std::string_view name = Trim(scan.until("]", true));
            if (!scan.atEnd() && scan.peek() == ']') scan.skip();
            nextIsWanted = depth == 0 && !found && EqualsNoCase(name, section);
        } else if (c == '{') {
            scan.skip();
            ++depth;
            if (nextIsWanted) {
                found.emplace();
                inWanted = true;
            }
            nextIsWanted = false;
        } else if (c == '}') {
            scan.skip();
            if (depth > 0) --depth;
            if (inWanted && depth == 0) {
                inWanted = false;
                break;  // the wanted section is whole
            }
        } else {
            // key=value; a line without "=" is skipped.
            const std::string_view key = Trim(scan.until("=;{}[", true));
            std::string_view value;
            const bool assigned = !scan.atEnd() && scan.peek() == '=';
            if (assigned) {
                scan.skip();
                value = Trim(scan.until(";{}", true));
            }
            if (!scan.atEnd() && scan.peek() == ';') scan.skip();
            if (assigned && inWanted && depth == 1 && !key.empty()) {
                found->emplace(AsciiLower(key), std::string(value.substr(0, kMaxTdfValueBytes)));
            }
            nextIsWanted = false;
        }
    }
    return found;
}

}  // namespace mosaico
