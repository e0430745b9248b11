#include "convert/convert_line.hpp"

#include <array>
#include <cstring>

#include "text/strings.hpp"

namespace convert {
namespace {

// Bytes that rule 9 copies as they are: codes 33 to 126 other than the ones
// with a rule of their own. A run of them is appended in one piece.
constexpr std::array<bool, 256> make_plain_table(bool backslash_is_code)
{
    std::array<bool, 256> plain{};
    for (unsigned c = 33; c <= 126; ++c)
        plain[c] = true;
    plain[static_cast<unsigned char>('\'')] = false;
    plain[static_cast<unsigned char>('`')] = false;
    plain[static_cast<unsigned char>('"')] = false;
    plain[static_cast<unsigned char>('<')] = false;
    plain[static_cast<unsigned char>('>')] = false;
    if (backslash_is_code)
        plain[static_cast<unsigned char>('\\')] = false;
    return plain;
}

template <rule_set Rules>
constexpr std::array<bool, 256> plain_table = make_plain_table(Rules == rule_set::full);

// Appends piece and remembers its length for the string memory count.
struct builder {
    std::string& out;
    std::size_t last_piece = 0;

    void add(std::string_view piece)
    {
        out.append(piece);
        last_piece = piece.size();
    }
    void add(char c)
    {
        out.push_back(c);
        last_piece = 1;
    }
};

bool is_digit(unsigned c) { return c >= '0' && c <= '9'; }

// The backslash codes. p stands on the backslash; returns the new position.
std::size_t backslash_code(std::string_view s, std::size_t p, builder& b)
{
    ++p;
    if (p >= s.size())
        return p;  // a backslash at the end of the line is dropped
    switch (s[p]) {
    case '\\': b.add('\\'); return p + 1;
    case 'B': b.add("<B>"); return p + 1;
    case 'I': b.add("<I>"); return p + 1;
    case 'b':
    case 'i': b.add("<D>"); return p + 1;
    case '#': case '"': case '!': case 'M':
    case '{': case 'T': case '%': case '&':
        ++p;
        while (p < s.size() && is_digit(text::code_of(s[p])))
            ++p;
        return p;
    default:
        return p + 1;
    }
}

}  // namespace

template <rule_set Rules>
std::size_t convert_line(std::string_view line, std::string& result)
{
    result.clear();

    // Trim spaces from both ends (tabs and everything else stay).
    std::size_t first = 0, end = line.size();
    while (first < end && line[first] == ' ')
        ++first;
    while (end > first && line[end - 1] == ' ')
        --end;
    const std::string_view s = line.substr(first, end - first);
    const std::size_t copies = 2 * s.size();

    if (!s.empty() && s[0] == '.')
        return copies;

    const auto& plain = plain_table<Rules>;
    builder b{result};
    std::size_t p = 0;
    const std::size_t n = s.size();
    while (p < n) {
        const unsigned c = text::code_of(s[p]);
        if (plain[c]) {
            std::size_t q = p + 1;
            while (q < n && plain[text::code_of(s[q])])
                ++q;
            result.append(s.data() + p, q - p);
            b.last_piece = 1;  // rule 9 appends one byte at a time
            p = q;
            continue;
        }
        const char next = p + 1 < n ? s[p + 1] : '\0';
        const bool has_next = p + 1 < n;
        switch (c) {
        case '\'':
        case '`':
            if (has_next && next == s[p]) {
                b.add(c == '`' ? "<169>" : "<170>");
                p += 2;
            } else {
                b.add(s[p]);
                ++p;
            }
            continue;
        case ' ':
            if (has_next && next == ' ') {
                ++p;
            } else if (has_next && next == '"') {
                b.add(" <169>");
                p += 2;
            } else {
                b.add(' ');
                ++p;
            }
            continue;
        case '"':
            b.add(p == 0 ? "<169>" : "<170>");
            ++p;
            continue;
        case '<': b.add("<<"); ++p; continue;
        case '>': b.add(">>"); ++p; continue;
        default: break;
        }
        if constexpr (Rules == rule_set::full) {
            if (c == '\\') {
                p = backslash_code(s, p, b);
                continue;
            }
        }
        if (c == '\r' || c == '\n' || c == '\t')
            b.add(s[p]);
        else if (c >= 32)
            b.add(static_cast<char>(c & 127));  // bit 7 cleared, appended as is
        ++p;  // other control bytes give nothing
    }
    return copies + result.size() + (result.size() - b.last_piece);
}

template std::size_t convert_line<rule_set::reduced>(std::string_view, std::string&);
template std::size_t convert_line<rule_set::full>(std::string_view, std::string&);

}  // namespace convert
