#include "convert/convert_line.hpp"

#include <array>
#include <cstdint>
#include <cstring>

// Windows of sixteen bytes where the host has SSE2; plain loops otherwise,
// or when KALDOR_PLAIN_LOOPS is defined (to test them).
#if defined(__SSE2__) && !defined(KALDOR_PLAIN_LOOPS)
#define KALDOR_WINDOWS 1
#include <emmintrin.h>
#else
#define KALDOR_WINDOWS 0
#endif

#include "text/strings.hpp"

namespace convert {
namespace {

// The result is built through a raw pointer into room of result_room(n)
// bytes: the rules append at most five bytes for every byte they consume,
// and the slack lets pieces and runs be stored in whole words.

#if !KALDOR_WINDOWS
// Bytes that need a rule of their own; every other byte is copied with bit 7
// cleared (rule 9, which also covers 127 and every byte from 128 on). A space
// needs its rule only when a space or a double quote follows it.
constexpr std::array<bool, 256> make_special_table(bool backslash_is_code)
{
    std::array<bool, 256> special{};
    for (unsigned c = 0; c < 32; ++c)
        special[c] = true;
    special[static_cast<unsigned char>('\'')] = true;
    special[static_cast<unsigned char>('`')] = true;
    special[static_cast<unsigned char>('"')] = true;
    special[static_cast<unsigned char>('<')] = true;
    special[static_cast<unsigned char>('>')] = true;
    if (backslash_is_code)
        special[static_cast<unsigned char>('\\')] = true;
    special[0x8A] = true;  // they become a line feed and a carriage return,
    special[0x8D] = true;  // to be told
    return special;
}

template <rule_set Rules>
constexpr std::array<bool, 256> special_table = make_special_table(Rules == rule_set::full);
#endif

// Appends a piece of up to eight bytes in one store; piece holds eight bytes
// or more.
inline void put(char*& out, const char* piece, std::size_t length, std::size_t& last_piece)
{
    std::memcpy(out, piece, 8);
    out += length;
    last_piece = length;
}

bool is_digit(unsigned c) { return c >= '0' && c <= '9'; }

// The backslash codes. p stands on the backslash; returns the new position.
std::size_t backslash_code(const char* s, std::size_t p, std::size_t n, char*& out,
                           std::size_t& last_piece)
{
    ++p;
    if (p >= n)
        return p;  // a backslash at the end of the line is dropped
    switch (s[p]) {
    case '\\': put(out, "\\\0\0\0\0\0\0\0", 1, last_piece); return p + 1;
    case 'B': put(out, "<B>\0\0\0\0\0", 3, last_piece); return p + 1;
    case 'I': put(out, "<I>\0\0\0\0\0", 3, last_piece); return p + 1;
    case 'b':
    case 'i': put(out, "<D>\0\0\0\0\0", 3, last_piece); return p + 1;
    case '#': case '"': case '!': case 'M':
    case '{': case 'T': case '%': case '&':
        ++p;
        while (p < n && is_digit(text::code_of(s[p])))
            ++p;
        return p;
    default:
        return p + 1;
    }
}

// Applies the rule for the byte at p, which needs one of its own, and
// returns the position after what the rule consumed.
template <rule_set Rules>
std::size_t apply_rule(const char* s, std::size_t n, std::size_t p, char*& out,
                       std::size_t& last_piece, bool& breaks)
{
    const unsigned c = text::code_of(s[p]);
    const bool has_next = p + 1 < n;
    switch (c) {
    case '\'':
    case '`':
        if (has_next && s[p + 1] == s[p]) {
            put(out, c == '`' ? "<169>\0\0\0" : "<170>\0\0\0", 5, last_piece);
            return p + 2;
        }
        put(out, c == '`' ? "`\0\0\0\0\0\0\0" : "'\0\0\0\0\0\0\0", 1, last_piece);
        return p + 1;
    case ' ':
        // Of a run of spaces only the last is written.
        while (p + 1 < n && s[p + 1] == ' ')
            ++p;
        if (p + 1 < n && s[p + 1] == '"') {
            put(out, " <169>\0\0", 6, last_piece);
            return p + 2;
        }
        put(out, " \0\0\0\0\0\0\0", 1, last_piece);
        return p + 1;
    case '"':
        // Not the first byte: that one is seen to before.
        put(out, "<170>\0\0\0", 5, last_piece);
        return p + 1;
    case '<': put(out, "<<\0\0\0\0\0\0", 2, last_piece); return p + 1;
    case '>': put(out, ">>\0\0\0\0\0\0", 2, last_piece); return p + 1;
    default: break;
    }
    if constexpr (Rules == rule_set::full) {
        if (c == '\\')
            return backslash_code(s, p, n, out, last_piece);
    }
    if (c == '\r' || c == '\n' || c == '\t' || c >= 32) {
        const unsigned appended = c & 127;  // bit 7 cleared, appended as is
        *out++ = static_cast<char>(appended);
        last_piece = 1;
        breaks = breaks || appended == '\r' || appended == '\n';
    }
    return p + 1;  // other control bytes give nothing
}

#if KALDOR_WINDOWS

// The bytes of the window v that need a rule of their own, as a bit mask;
// next holds the byte after each one.
template <rule_set Rules>
unsigned rule_bytes(__m128i v, __m128i next)
{
    const __m128i space = _mm_set1_epi8(' ');
    const __m128i quote = _mm_set1_epi8('"');
    __m128i hit = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1F)), v);  // codes 0 to 31
    hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, quote));
    hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8('\'')));
    hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8('`')));
    hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8('<')));
    hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8('>')));
    if constexpr (Rules == rule_set::full)
        hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
    // The bytes that become a line feed or a carriage return, to be told.
    hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0x8A))));
    hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0x8D))));
    const __m128i space_rule =
        _mm_and_si128(_mm_cmpeq_epi8(v, space),
                      _mm_or_si128(_mm_cmpeq_epi8(next, space), _mm_cmpeq_epi8(next, quote)));
    hit = _mm_or_si128(hit, space_rule);
    return static_cast<unsigned>(_mm_movemask_epi8(hit));
}

__m128i load16(const char* s) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(s)); }

// Stores the sixteen bytes at s with bit 7 cleared.
void store_plain16(char* out, const char* s)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_and_si128(load16(s), _mm_set1_epi8(0x7F)));
}

// Converts s from p on, sixteen bytes at a time: each window is stored as
// plain bytes, then every byte in it that needs a rule is applied in turn,
// with the plain bytes after it stored again behind its piece. Reads up to
// input_slack bytes past n.
template <rule_set Rules>
char* convert_body(const char* s, std::size_t n, std::size_t p, char* out, std::size_t& last_piece,
                   bool& breaks)
{
    while (p < n) {
        const std::size_t base = p;
        const std::size_t rest = n - p;
        unsigned mask = rule_bytes<Rules>(load16(s + p), load16(s + p + 1));
        if (rest < 16)
            mask &= (1u << rest) - 1;  // the bytes past the line do not count
        const std::size_t end = rest < 16 ? n : p + 16;
        store_plain16(out, s + p);
        while (mask != 0) {
            const std::size_t at = base + static_cast<std::size_t>(__builtin_ctz(mask));
            if (at != p) {
                out += at - p;
                last_piece = 1;  // rule 9 appends one byte at a time
            }
            p = apply_rule<Rules>(s, n, at, out, last_piece, breaks);
            store_plain16(out, s + p);
            const std::size_t done = p - base;
            mask = done >= 16 ? 0 : mask & (~0u << done);
        }
        if (p < end) {
            out += end - p;
            last_piece = 1;
            p = end;
        }
    }
    return out;
}

#else

template <rule_set Rules>
char* convert_body(const char* s, std::size_t n, std::size_t p, char* out, std::size_t& last_piece,
                   bool& breaks)
{
    const auto& special = special_table<Rules>;
    while (p < n) {
        const unsigned c = text::code_of(s[p]);
        if (special[c] || (c == ' ' && p + 1 < n && (s[p + 1] == ' ' || s[p + 1] == '"'))) {
            p = apply_rule<Rules>(s, n, p, out, last_piece, breaks);
        } else {
            *out++ = static_cast<char>(c & 127);
            last_piece = 1;
            ++p;
        }
    }
    return out;
}

#endif

}  // namespace

template <rule_set Rules>
std::size_t convert_padded(std::string_view line, char* out, std::size_t& length, bool& breaks)
{
    // Trim spaces from both ends (tabs and everything else stay).
    std::size_t first = 0, end = line.size();
    while (first < end && line[first] == ' ')
        ++first;
    while (end > first && line[end - 1] == ' ')
        --end;
    const char* s = line.data() + first;
    const std::size_t n = end - first;
    const std::size_t copies = 2 * n;
    length = 0;
    breaks = false;
    if (n > 0 && s[0] == '.')
        return copies;

    char* const begin = out;
    std::size_t last_piece = 0;
    std::size_t p = 0;
    if (n > 0 && s[0] == '"') {
        // A double quote in the first place opens.
        put(out, "<169>\0\0\0", 5, last_piece);
        p = 1;
    }
    breaks = false;
    out = convert_body<Rules>(s, n, p, out, last_piece, breaks);
    length = static_cast<std::size_t>(out - begin);
    return copies + length + (length - last_piece);
}

template <rule_set Rules>
std::size_t convert_into(std::string_view line, char* out, std::size_t& length)
{
    // A copy of the line with the slack the converter may look at.
    thread_local std::string padded;
    padded.assign(line);
    padded.append(input_slack, '\0');
    bool breaks = false;
    return convert_padded<Rules>(std::string_view(padded.data(), line.size()), out, length, breaks);
}

template <rule_set Rules>
std::size_t convert_line(std::string_view line, std::string& result)
{
    result.resize(result_room(line.size()));
    std::size_t length = 0;
    const std::size_t needed = convert_into<Rules>(line, result.data(), length);
    result.resize(length);
    return needed;
}

template std::size_t convert_padded<rule_set::reduced>(std::string_view, char*, std::size_t&, bool&);
template std::size_t convert_padded<rule_set::full>(std::string_view, char*, std::size_t&, bool&);
template std::size_t convert_into<rule_set::reduced>(std::string_view, char*, std::size_t&);
template std::size_t convert_into<rule_set::full>(std::string_view, char*, std::size_t&);
template std::size_t convert_line<rule_set::reduced>(std::string_view, std::string&);
template std::size_t convert_line<rule_set::full>(std::string_view, std::string&);

}  // namespace convert
