/*
 * Packs Lua values into binary strings and reads them back, driven by a format string that is
 * scanned letter by letter. pack, unpack and size take the same steps for each letter:
 * controlOption handles those that only change the Header, knownOption filters the rest,
 * optionSize gives the width and gap the padding. Sharing these steps keeps the three layouts in
 * agreement. Errors leave through luaL_error, which does not return, and no state outlives a call.
 */
#include "lua/StructModule.h"

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace velmor {
namespace {

// Must not exceed 8, the size of the byte buffer in putInteger.
constexpr int MAX_INT_SIZE = static_cast<int>(sizeof(long));
constexpr int NATIVE_ALIGN =
    static_cast<int>(alignof(std::max_align_t) > 8 ? 8 : alignof(std::max_align_t));

// Looks at the first byte in memory of a 16-bit 1: it is 1 only when the low byte comes first.
bool nativeLittle() {
    const std::uint16_t one = 1;
    return *reinterpret_cast<const unsigned char *>(&one) == 1;
}

// Settings that hold from the letter that changes them to the end of the format. Each call starts
// in native byte order and without alignment.
struct Header {
    bool little = nativeLittle();
    int align = 1;
};

// Reads digits and moves *fmt past them; without a digit the fallback is returned. The bound stops
// the loop before int can overflow: the largest result is 9999999, and further digits are left to
// be read as options.
int readNumber(const char **fmt, int fallback) {
    if (!std::isdigit(static_cast<unsigned char>(**fmt)))
        return fallback;
    int n = 0;
    while (std::isdigit(static_cast<unsigned char>(**fmt)) && n < 1000000)
        n = n * 10 + (*(*fmt)++ - '0');
    return n;
}

// Size of the option at *fmt (advanced past it); -1 for variable-size options.
int optionSize(lua_State *L, char opt, const char **fmt) {
    switch (opt) {
    case 'B':
    case 'b':
        return 1;
    case 'H':
    case 'h':
        return static_cast<int>(sizeof(short));
    case 'L':
    case 'l':
        // Follows the platform's long, 4 bytes on 32-bit Android and 8 on 64-bit, so data using
        // 'l' or 'L' is not portable between them.
        return static_cast<int>(sizeof(long));
    case 'T':
        return static_cast<int>(sizeof(size_t));
    case 'f':
        return static_cast<int>(sizeof(float));
    case 'd':
        return static_cast<int>(sizeof(double));
    case 'x':
        return 1;
    case 'c':
        return readNumber(fmt, 1);
    case 'i':
    case 'I': {
        int n = readNumber(fmt, static_cast<int>(sizeof(int)));
        if (n < 1 || n > MAX_INT_SIZE)
            luaL_error(L, "integral size %d is larger than limit of %d", n, MAX_INT_SIZE);
        return n;
    }
    default:
        // Of the letters that knownOption accepts only 's' gets here; 0 stands for a length that
        // the data decides, as it also does for "c0".
        return 0;
    }
}

// Padding needed before an item, aligned to its size or to the '!' value, whichever is smaller.
// With "!8", a 4-byte integer at offset 5 gets (4 - 1) & 3 = 3 bytes, and at offset 8 it gets (4 -
// 0) & 3 = 0.
int gap(int offset, int size, const Header &h, char opt) {
    if (opt == 'c' || opt == 's' || opt == 'x' || h.align <= 1)
        return 0;
    int align = size < h.align ? size : h.align;
    if (align <= 1)
        return 0;
    return (align - (offset & (align - 1))) & (align - 1);
}

// Handles the letters that change the header; returns true when `opt` was one of them.
bool controlOption(lua_State *L, char opt, const char **fmt, Header &h) {
    switch (opt) {
    case ' ':
        return true;
    case '>':
        h.little = false;
        return true;
    case '<':
        h.little = true;
        return true;
    case '=':
        h.little = nativeLittle();
        return true;
    case '!': {
        int a = readNumber(fmt, NATIVE_ALIGN);
        // A power of two shares no bit with its predecessor: 8 & 7 is 0, while 6 & 5 is 4 and gets
        // refused.
        if (a < 1 || (a & (a - 1)) != 0)
            luaL_error(L, "alignment %d is not a power of 2", a);
        h.align = a;
        return true;
    }
    default:
        return false;
    }
}

bool knownOption(char opt) {
    // strchr also finds the terminating zero of the list, so a zero character has to be excluded
    // separately.
    return std::strchr("bBhHlLTiIfdxcs", opt) != nullptr && opt != 0;
}

// Writes the low `size` bytes of v and drops the rest. 0x0102 in two bytes gives 02 01 when little
// and 01 02 otherwise.
void putInteger(luaL_Buffer *b, std::uint64_t v, int size, bool little) {
    char bytes[8];
    for (int i = 0; i < size; ++i) {
        bytes[little ? i : size - 1 - i] = static_cast<char>(v & 0xff);
        v >>= 8;
    }
    luaL_addlstring(b, bytes, static_cast<size_t>(size));
}

// Collects bytes from the most significant down, then extends the sign. For the single byte 0xFF
// the sign bit is 0x80, the mask sets the bits above the low eight, and the result reads as -1.
// Eight bytes need no extension.
std::uint64_t getInteger(const char *p, int size, bool little, bool isSigned) {
    std::uint64_t v = 0;
    for (int i = 0; i < size; ++i) {
        unsigned char byte = static_cast<unsigned char>(p[little ? size - 1 - i : i]);
        v = (v << 8) | byte;
    }
    if (isSigned && size < 8) {
        std::uint64_t sign = std::uint64_t(1) << (size * 8 - 1);
        if (v & sign)
            v |= ~((sign << 1) - 1);
    }
    return v;
}

// Converting a double outside the int64 range is undefined in C++, so it is clamped first and NaN
// becomes 0. Fractions are cut towards zero.
std::int64_t toInt64(lua_Number n) {
    if (n != n)
        return 0;
    if (n >= 9223372036854775807.0)
        return INT64_MAX;
    if (n <= -9223372036854775808.0)
        return INT64_MIN;
    return static_cast<std::int64_t>(n);
}

void invalid(lua_State *L, char opt) {
    luaL_error(L, "invalid format option '%c'", opt);
}

int pack(lua_State *L) {
    const char *fmt = luaL_checkstring(L, 1);
    Header h;
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    // Arguments are addressed from the bottom of the stack, because luaL_Buffer may keep pieces on
    // top of it.
    int arg = 2;
    int offset = 0;
    while (*fmt) {
        char opt = *fmt++;
        if (controlOption(L, opt, &fmt, h))
            continue;
        if (!knownOption(opt))
            invalid(L, opt);
        int size = optionSize(L, opt, &fmt);
        int pad = gap(offset, size, h, opt);
        for (int i = 0; i < pad; ++i)
            luaL_addchar(&b, '\0');
        offset += pad;
        switch (opt) {
        case 'x':
            luaL_addchar(&b, '\0');
            break;
        case 'b':
        case 'B':
        case 'h':
        case 'H':
        case 'l':
        case 'L':
        case 'T':
        case 'i':
        case 'I':
            putInteger(&b, static_cast<std::uint64_t>(toInt64(luaL_checknumber(L, arg++))), size,
                       h.little);
            break;
        case 'f': {
            float f = static_cast<float>(luaL_checknumber(L, arg++));
            std::uint32_t bits;
            // The bits are copied unchanged into an integer, so floats go through the same byte
            // order code as integers.
            std::memcpy(&bits, &f, 4);
            putInteger(&b, bits, 4, h.little);
            break;
        }
        case 'd': {
            double d = luaL_checknumber(L, arg++);
            std::uint64_t bits;
            std::memcpy(&bits, &d, 8);
            putInteger(&b, bits, 8, h.little);
            break;
        }
        case 'c':
        case 's': {
            size_t len = 0;
            const char *s = luaL_checklstring(L, arg, &len);
            if (opt == 's') {
                luaL_argcheck(L, std::strlen(s) == len, arg, "string contains zeros");
                // Includes the zero that Lua keeps after each string, so "abc" takes 4 bytes.
                luaL_addlstring(&b, s, len + 1);
                size = static_cast<int>(len + 1);
            } else {
                // "c0" takes the whole string; otherwise longer strings are cut, so "hello" under
                // "c3" gives "hel".
                if (size == 0)
                    size = static_cast<int>(len);
                luaL_argcheck(L, len >= static_cast<size_t>(size), arg, "string too short");
                luaL_addlstring(&b, s, static_cast<size_t>(size));
            }
            ++arg;
            break;
        }
        }
        // offset must match the bytes written, or later padding is wrong; this is why 's' and "c0"
        // replace size with the real length.
        offset += size;
    }
    luaL_pushresult(&b);
    return 1;
}

int unpack(lua_State *L) {
    const char *fmt = luaL_checkstring(L, 1);
    size_t len = 0;
    const char *data = luaL_checklstring(L, 2, &len);
    lua_Number start = luaL_optnumber(L, 3, 1);
    luaL_argcheck(L, start >= 1 && start <= static_cast<lua_Number>(len) + 1, 3,
                  "offset out of range");
    // pos counts from the start of the data, not from the start argument, and alignment is
    // measured from there too.
    size_t pos = static_cast<size_t>(start) - 1;
    Header h;
    int results = 0;
    while (*fmt) {
        char opt = *fmt++;
        if (controlOption(L, opt, &fmt, h))
            continue;
        if (!knownOption(opt))
            invalid(L, opt);
        int size = optionSize(L, opt, &fmt);
        pos += static_cast<size_t>(gap(static_cast<int>(pos), size, h, opt));
        // "c0" takes its length from the result before it and removes that result: "Bc0" on the
        // byte 3 followed by "abc" returns "abc", not 3.
        if (opt == 'c' && size == 0) {
            if (results == 0 || !lua_isnumber(L, -1))
                luaL_error(L, "format 'c0' needs a previous size");
            size = static_cast<int>(lua_tonumber(L, -1));
            lua_pop(L, 1);
            --results;
        }
        // Testing pos > len first keeps len - pos from wrapping. A negative length becomes huge as
        // size_t and fails here as well.
        if (opt != 's' && (pos > len || static_cast<size_t>(size) > len - pos))
            luaL_error(L, "data string too short");
        // Room for one result of this letter and for the final position.
        luaL_checkstack(L, 2, "too many results");
        switch (opt) {
        case 'x':
            break;
        case 'b':
        case 'h':
        case 'l':
        case 'i':
            lua_pushnumber(L, static_cast<lua_Number>(static_cast<std::int64_t>(
                                  getInteger(data + pos, size, h.little, true))));
            ++results;
            break;
        case 'B':
        case 'H':
        case 'L':
        case 'T':
        case 'I':
            lua_pushnumber(L,
                           static_cast<lua_Number>(getInteger(data + pos, size, h.little, false)));
            ++results;
            break;
        case 'f': {
            auto bits = static_cast<std::uint32_t>(getInteger(data + pos, 4, h.little, false));
            float f;
            std::memcpy(&f, &bits, 4);
            lua_pushnumber(L, f);
            ++results;
            break;
        }
        case 'd': {
            std::uint64_t bits = getInteger(data + pos, 8, h.little, false);
            double d;
            std::memcpy(&d, &bits, 8);
            lua_pushnumber(L, d);
            ++results;
            break;
        }
        case 'c':
            lua_pushlstring(L, data + pos, static_cast<size_t>(size));
            ++results;
            break;
        case 's': {
            const void *end = pos < len ? std::memchr(data + pos, '\0', len - pos) : nullptr;
            if (!end)
                luaL_error(L, "unfinished string in data");
            size_t n = static_cast<const char *>(end) - (data + pos);
            lua_pushlstring(L, data + pos, n);
            ++results;
            // Counts the terminator, so the next item starts after it.
            size = static_cast<int>(n + 1);
            break;
        }
        }
        pos += static_cast<size_t>(size);
    }
    // Back to Lua's counting from 1, so the value can be passed as the start of the next unpack.
    lua_pushnumber(L, static_cast<lua_Number>(pos + 1));
    return results + 1;
}

int size(lua_State *L) {
    const char *fmt = luaL_checkstring(L, 1);
    Header h;
    int total = 0;
    while (*fmt) {
        char opt = *fmt++;
        if (controlOption(L, opt, &fmt, h))
            continue;
        if (!knownOption(opt))
            invalid(L, opt);
        int n = optionSize(L, opt, &fmt);
        if (opt == 's' || (opt == 'c' && n == 0))
            luaL_argerror(L, 1, "options 'c0' - 's' have undefined sizes");
        // "!4bi4" gives 1 + 3 + 4 = 8, while "bi4" without alignment gives 5.
        total += gap(total, n, h, opt) + n;
    }
    lua_pushnumber(L, total);
    return 1;
}

const luaL_Reg FUNCTIONS[] = {
    {"pack", pack}, {"unpack", unpack}, {"size", size}, {nullptr, nullptr}};

} // namespace

int luaopen_struct(lua_State *L) {
    luaL_register(L, "struct", FUNCTIONS);
    return 1;
}

} // namespace velmor
