#include "convert/convert_line.hpp"

#include <array>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "text/strings.hpp"

namespace convert {
namespace {

// The result is built through a raw pointer into room of result_room(n)
// bytes: the rules append at most five bytes for every byte they consume,
// and the slack lets pieces and runs be stored in whole words.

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
    return special;
}

template <rule_set Rules>
constexpr std::array<bool, 256> special_table = make_special_table(Rules == rule_set::full);

#if defined(__SSE2__)
std::uint64_t load8(const char* s)
{
    std::uint64_t w;
    std::memcpy(&w, s, 8);
    return w;
}

// The last 1 to 16 bytes of the line from p on, followed by NUL bytes; the
// NUL after the line stops a run. Built from loads within the line, in
// registers (SSE2 means little-endian).
__m128i last_window(const char* s, std::size_t p, std::size_t n)
{
    const std::size_t m = n - p;
    std::uint64_t lo = 0, hi = 0;
    if (m >= 8) {
        lo = load8(s + p);
        if (m > 8)
            hi = load8(s + n - 8) >> (8 * (16 - m));
    } else if (n >= 8) {
        lo = load8(s + n - 8) >> (8 * (8 - m));
    } else {
        std::memcpy(&lo, s + p, m);
    }
    return _mm_set_epi64x(static_cast<long long>(hi), static_cast<long long>(lo));
}
#endif

// Copies the bytes from p on that need no rule of their own to out (bit 7
// cleared) and returns the position of the first byte that does, or n.
template <rule_set Rules>
std::size_t copy_plain_run(const char* s, std::size_t p, std::size_t n, char*& out)
{
#if defined(__SSE2__)
    // Sixteen bytes at a time. Near the end of the line the rest is copied
    // into a zero-padded window; the NUL after it stops the run.
    const __m128i low7 = _mm_set1_epi8(0x7F);
    const __m128i below_space = _mm_set1_epi8(0x1F);
    const __m128i space = _mm_set1_epi8(' ');
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i apostrophe = _mm_set1_epi8('\'');
    const __m128i backtick = _mm_set1_epi8('`');
    const __m128i less = _mm_set1_epi8('<');
    const __m128i greater = _mm_set1_epi8('>');
    const __m128i backslash = _mm_set1_epi8('\\');
    for (;;) {
        __m128i v, next;
        if (p + 17 <= n) {
            v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + p));
            next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + p + 1));
        } else {
            if (p >= n)
                return n;
            v = last_window(s, p, n);
            next = _mm_srli_si128(v, 1);
        }
        __m128i hit = _mm_cmpeq_epi8(_mm_min_epu8(v, below_space), v);  // codes 0 to 31
        hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, quote));
        hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, apostrophe));
        hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, backtick));
        hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, less));
        hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, greater));
        if constexpr (Rules == rule_set::full)
            hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, backslash));
        const __m128i space_rule =
            _mm_and_si128(_mm_cmpeq_epi8(v, space),
                          _mm_or_si128(_mm_cmpeq_epi8(next, space), _mm_cmpeq_epi8(next, quote)));
        hit = _mm_or_si128(hit, space_rule);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_and_si128(v, low7));
        const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
        if (mask == 0) {
            p += 16;
            out += 16;
            continue;
        }
        const auto k = static_cast<std::size_t>(__builtin_ctz(mask));
        out += k;
        return p + k < n ? p + k : n;
    }
#else
    const auto& special = special_table<Rules>;
    for (; p < n; ++p) {
        const unsigned c = text::code_of(s[p]);
        if (special[c] || (c == ' ' && p + 1 < n && (s[p + 1] == ' ' || s[p + 1] == '"')))
            return p;
        *out++ = static_cast<char>(c & 127);
    }
    return n;
#endif
}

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

}  // namespace

template <rule_set Rules>
std::size_t convert_into(std::string_view line, char* out, std::size_t& length)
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
    if (n > 0 && s[0] == '.')
        return copies;

    char* const begin = out;
    std::size_t last_piece = 0;
    std::size_t p = 0;
    if (n > 0 && s[0] == '"') {
        // A double quote in the first place opens.
        std::memcpy(out, "<169>", 5);
        out += 5;
        last_piece = 5;
        p = 1;
    }
    while (p < n) {
        const std::size_t q = copy_plain_run<Rules>(s, p, n, out);
        if (q != p) {
            last_piece = 1;  // rule 9 appends one byte at a time
            p = q;
            if (p >= n)
                break;
        }
        const unsigned c = text::code_of(s[p]);
        const bool has_next = p + 1 < n;
        switch (c) {
        case '\'':
        case '`':
            if (has_next && s[p + 1] == s[p]) {
                put(out, c == '`' ? "<169>\0\0\0" : "<170>\0\0\0", 5, last_piece);
                p += 2;
            } else {
                put(out, c == '`' ? "`\0\0\0\0\0\0\0" : "'\0\0\0\0\0\0\0", 1, last_piece);
                ++p;
            }
            continue;
        case ' ':
            // Of a run of spaces only the last is written.
            while (p + 1 < n && s[p + 1] == ' ')
                ++p;
            if (p + 1 < n && s[p + 1] == '"') {
                put(out, " <169>\0\0", 6, last_piece);
                p += 2;
            } else {
                put(out, " \0\0\0\0\0\0\0", 1, last_piece);
                ++p;
            }
            continue;
        case '"':
            // Not the first byte: that one was seen to before the loop.
            put(out, "<170>\0\0\0", 5, last_piece);
            ++p;
            continue;
        case '<': put(out, "<<\0\0\0\0\0\0", 2, last_piece); ++p; continue;
        case '>': put(out, ">>\0\0\0\0\0\0", 2, last_piece); ++p; continue;
        default: break;
        }
        if constexpr (Rules == rule_set::full) {
            if (c == '\\') {
                p = backslash_code(s, p, n, out, last_piece);
                continue;
            }
        }
        if (c == '\r' || c == '\n' || c == '\t' || c >= 32) {
            *out++ = static_cast<char>(c & 127);  // bit 7 cleared, appended as is
            last_piece = 1;
        }
        ++p;  // other control bytes give nothing
    }
    length = static_cast<std::size_t>(out - begin);
    return copies + length + (length - last_piece);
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

template std::size_t convert_into<rule_set::reduced>(std::string_view, char*, std::size_t&);
template std::size_t convert_into<rule_set::full>(std::string_view, char*, std::size_t&);
template std::size_t convert_line<rule_set::reduced>(std::string_view, std::string&);
template std::size_t convert_line<rule_set::full>(std::string_view, std::string&);

}  // namespace convert
