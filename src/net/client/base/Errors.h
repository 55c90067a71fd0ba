#pragma once
// Error kinds of the network framework. Each is raised with a message text and caught at the
// thread boundaries (framing, socket threads, HTTP threads), where it is logged and turned into a
// dropped packet or a numeric code.

#include <stdexcept>
#include <string>

namespace velmor::client {

// A decoder or encoder refused its input; the message names the reason.
class DecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An absent key where a key is required (TObject::get).
class KeyNotFoundError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A typed read of a cell whose value is of another kind.
class TypeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An index or a read past the end of a buffer or list.
class OutOfRangeError : public std::out_of_range {
public:
    using std::out_of_range::out_of_range;
};

// A number that does not fit where it must go (byte conversion, 16-bit counts).
class OverflowError : public std::overflow_error {
public:
    using std::overflow_error::overflow_error;
};

// A bad argument to a framework call (registry, socket construction).
class ArgumentError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

} // namespace velmor::client
