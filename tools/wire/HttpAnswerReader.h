#pragma once
// Reads one HTTP/1.1 answer at a time from a keep-alive connection's bytes: the status line,
// the headers (Content-Length, Connection: close) and a body of the length given. Bounded: a
// header block above MAX_HEADER bytes, a body above MAX_BODY bytes, chunked or length-less
// bodies are refused, as no answer of the game server's HTTP form needs them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmor::wire {

class HttpAnswerReader {
public:
    static constexpr std::size_t MAX_HEADER = 16 * 1024;
    static constexpr std::size_t MAX_BODY = 16 * 1024 * 1024;

    enum class Result { NeedMore, Done, Bad };

    // Takes the bytes that arrived; Done once an answer is whole (then status(), body() and
    // closes() describe it, and the next feed starts the next answer with what is left over).
    Result feed(std::string_view bytes);
    // Bytes of a following answer that arrived with this one; feed("") reads them.
    bool hasMore() const { return !_in.empty(); }
    int status() const { return _status; }
    const std::string &body() const { return _body; }
    bool closes() const { return _closes; }
    const std::string &error() const { return _error; }

private:
    Result parseHeader(std::size_t end);

    std::string _in; // bytes of the answer not yet consumed
    bool _inBody = false;
    std::size_t _length = 0;
    int _status = 0;
    bool _closes = false;
    std::string _body, _error;
};

} // namespace velmor::wire
