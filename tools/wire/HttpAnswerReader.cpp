/*
 * Turns a stream of byte chunks of any size into whole HTTP answers. feed() gathers bytes in _in
 * until the blank line that ends a header block, lets parseHeader() set the status, the length and
 * the close flag, then moves bytes from _in to _body until _length is reached. _inBody tells which
 * of the two phases is under way, and bytes beyond the body stay in _in for the next call. A
 * refused header block is not consumed, so feeding again after Bad meets the same bytes again.
 */
#include "wire/HttpAnswerReader.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace velmor::wire {
namespace {

bool sameLetters(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

} // namespace

HttpAnswerReader::Result HttpAnswerReader::feed(std::string_view bytes) {
    // A full body with _inBody set means the last call returned Done. Clearing waits until now so
    // that body() stays readable between calls; an answer of length 0 takes the same path.
    if (_inBody && _body.size() == _length) {
        // The previous answer was handed out: start the next one.
        _inBody = false;
        _body.clear();
    }
    _in.append(bytes);
    if (!_inBody) {
        std::size_t end = _in.find("\r\n\r\n");
        if (end == std::string::npos) {
            if (_in.size() > MAX_HEADER) {
                _error = "header above " + std::to_string(MAX_HEADER) + " bytes";
                return Result::Bad;
            }
            return Result::NeedMore;
        }
        // The end of an oversized block can arrive in the same chunk as its start, which the check
        // above does not see.
        if (end > MAX_HEADER) {
            _error = "header above " + std::to_string(MAX_HEADER) + " bytes";
            return Result::Bad;
        }
        if (parseHeader(end) == Result::Bad)
            return Result::Bad;
        _in.erase(0, end + 4);
        _inBody = true;
    }
    std::size_t take = std::min(_in.size(), _length - _body.size());
    _body.append(_in, 0, take);
    _in.erase(0, take);
    return _body.size() == _length ? Result::Done : Result::NeedMore;
}

HttpAnswerReader::Result HttpAnswerReader::parseHeader(std::size_t end) {
    std::string_view head(_in.data(), end);
    std::size_t lineEnd = head.find("\r\n");
    std::string_view statusLine = head.substr(0, lineEnd);
    // "HTTP/1.1 200 OK"
    if (statusLine.size() < 12 || statusLine.substr(0, 5) != "HTTP/" || statusLine[8] != ' ') {
        _error = "not an HTTP answer";
        return Result::Bad;
    }
    // The length check above keeps these three digits in range: "HTTP/1.1 200" is exactly 12
    // characters.
    auto code = statusLine.substr(9, 3);
    auto [p, ec] = std::from_chars(code.data(), code.data() + code.size(), _status);
    // from_chars stops at the first non-digit, so "20x" leaves p short of the third character and
    // is refused.
    if (ec != std::errc() || p != code.data() + 3 || _status < 100 || _status > 999) {
        _error = "bad status line";
        return Result::Bad;
    }
    // HTTP/1.0 closes by default; a Connection header further down overrides this in either
    // direction.
    _closes = statusLine.substr(5, 3) == "1.0";
    bool haveLength = false;
    std::string_view rest = lineEnd == std::string_view::npos ? "" : head.substr(lineEnd + 2);
    while (!rest.empty()) {
        std::size_t next = rest.find("\r\n");
        std::string_view line = rest.substr(0, next);
        rest = next == std::string_view::npos ? "" : rest.substr(next + 2);
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        std::string_view name = trimmed(line.substr(0, colon));
        std::string_view value = trimmed(line.substr(colon + 1));
        if (sameLetters(name, "Content-Length")) {
            auto [q, e] = std::from_chars(value.data(), value.data() + value.size(), _length);
            if (e != std::errc() || q != value.data() + value.size() || _length > MAX_BODY) {
                _error = "bad or too large Content-Length";
                return Result::Bad;
            }
            haveLength = true;
        } else if (sameLetters(name, "Connection")) {
            _closes = sameLetters(value, "close");
        } else if (sameLetters(name, "Transfer-Encoding")) {
            _error = "chunked answers are not read";
            return Result::Bad;
        }
    }
    if (!haveLength) {
        if (_status == 204 || _status == 304 || _status / 100 == 1) {
            // _length still holds the previous answer's value, so it has to be reset here.
            _length = 0;
        } else {
            _error = "answer without Content-Length";
            return Result::Bad;
        }
    }
    _body.clear();
    return Result::Done;
}

} // namespace velmor::wire
