// The texts the programs write, and texts the tests feed them.
#include <cstdio>
#include <cstring>

#include "support.hpp"

namespace support {

std::string report(std::string_view message, const program& p, std::string_view location)
{
    std::string r = "\r\n";
    r += message;
    r += " in line No line number in module ";
    r += p.module;
    r += " at address ";
    r += location;
    r += "\r\n";
    return r;
}

std::string unix_line_ends_warning(const std::string& name, const std::string& dos_name)
{
    return name + ": warning: it holds line feeds but no carriage return (Unix line ends), so it "
                  "was read as one line; convert it first: awk '{ printf \"%s\\r\\n\", $0 }' " +
           name + " > " + dos_name;
}

std::string unix_line_ends_warning_from_con(const std::string& name, const std::string& then)
{
    return name + ": warning: it holds line feeds but no carriage return (Unix line ends), so it "
                  "was read as one line; convert it first: awk '{ printf \"%s\\r\\n\", $0 }' | " +
           then;
}

std::string ctrl_z_warning(const std::string& name, long long offset, long long after)
{
    std::string line = name + ": warning: the text ended at a Ctrl-Z (byte 26) at offset " +
                       std::to_string(offset) + " (from 0); ";
    // A negative count means the number is not given. It has to be tested first, or the last
    // return would print it; zero is not singled out and reads "the 0 bytes".
    if (after < 0)
        return line + "the bytes after it were not converted";
    if (after == 1)
        return line + "the 1 byte after it was not converted";
    return line + "the " + std::to_string(after) + " bytes after it were not converted";
}

// Quotes a name for a shell in the lightest form that holds it: a first pass over the bytes picks
// the form, a second writes it. A name of plain bytes stays bare, a b becomes 'a b', and a control
// byte calls for $'...', so a tab between a and b gives $'a\011b'. The empty name becomes '',
// since bare it would vanish from a command line.
std::string quoted_name(std::string_view name)
{
    const std::string_view plain_bytes = "%+,-./:=@_";
    bool plain = !name.empty();
    bool control = false;
    for (const char ch : name) {
        // Without the cast a byte from 128 up could be negative and count as a control. Such bytes
        // only force quotes and stand unchanged between them.
        const unsigned char c = static_cast<unsigned char>(ch);
        control = control || c < 32 || c == 127;
        const bool letter_or_digit =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        plain = plain && (letter_or_digit || plain_bytes.find(ch) != std::string_view::npos);
    }
    if (plain)
        return std::string(name);
    std::string q = control ? "$'" : "'";
    for (const char ch : name) {
        const unsigned char c = static_cast<unsigned char>(ch);
        char octal[8];
        if (control && (c < 32 || c == 127)) {
            // Three digits each time, since a shorter escape would swallow a digit that follows in
            // the name: byte 1 before a 2 gives \0012.
            std::snprintf(octal, sizeof octal, "\\%03o", c);
            q += octal;
        } else if (ch == '\'') {
            // Plain single quotes allow no escape inside, so they are closed, an escaped quote is
            // added and they are opened again: it's becomes 'it'\''s'.
            q += control ? "\\'" : "'\\''";
        } else if (control && ch == '\\') {
            q += "\\\\";
        } else {
            q += ch;
        }
    }
    return q + "'";
}

std::string backup_failed_line(const program& p, const std::string& in, const std::string& bak,
                               const std::string& tmp, int errnum, const std::string& cause)
{
    return std::string(p.name) + ": rename of " + quoted_name(in) + " to " + quoted_name(bak) + " failed (" +
           std::strerror(errnum) + "); the converted text is in " + quoted_name(tmp) +
           " and the former text is still in " + quoted_name(in) + (cause.empty() ? "" : "; " + cause) +
           "\n";
}

std::string replacement_failed_line(const program& p, const std::string& in,
                                    const std::string& bak, const std::string& tmp, int errnum,
                                    former_text where)
{
    std::string line = std::string(p.name) + ": rename of " + quoted_name(tmp) + " to " + quoted_name(in) +
                       " failed (" + std::strerror(errnum) + "); the converted text is in " +
                       quoted_name(tmp) + " and the former text is in ";
    switch (where) {
    case former_text::in_input: line += quoted_name(in); break;
    case former_text::in_input_and_backup: line += quoted_name(in) + " and " + quoted_name(bak); break;
    case former_text::in_backup_only: line += quoted_name(bak) + " only"; break;
    }
    return line + "\n";
}

// The backslash is doubled to keep the result unambiguous: a CR byte shows as \r, a backslash
// before the letter r as \\r.
std::string visible(std::string_view bytes)
{
    std::string v;
    for (const char ch : bytes) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c == '\r')
            v += "\\r";
        else if (c == '\n')
            v += "\\n";
        else if (c == '\t')
            v += "\\t";
        else if (c == '\\')
            v += "\\\\";
        else if (c < 32 || c > 126) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            v += hex;
        } else
            v += static_cast<char>(c);
    }
    return v;
}

// Nothing random goes in, so the same size gives the same text. Whole lines are added until size
// is reached: the result ends in CR LF and can run past size by part of a line, and size 0 gives
// an empty text.
std::string dos_text(std::size_t size)
{
    static const char* const pieces[] = {
        "Plain words of a line",       "  two  blanks  between  ",   "\"quoted\" text",
        "<angle> brackets",            "\\Bbold\\b and \\Iitalic\\i", "tab\there",
        "high \xe9\xe8 bytes",         "\\\\ doubled backslash",      "trailing blanks   ",
    };
    std::string text;
    text.reserve(size + 256);
    unsigned long n = 0;
    while (text.size() < size) {
        const unsigned long k = n * 2654435761UL;
        std::string line = "Line " + std::to_string(n) + ":";
        const std::size_t count = 1 + (k >> 7) % 5;
        for (std::size_t i = 0; i < count; ++i) {
            line += ' ';
            line += pieces[(k >> (3 * i)) % (sizeof pieces / sizeof pieces[0])];
        }
        if (n % 97 == 5)
            line = ".DOT command line";
        else if (n % 89 == 7)
            line.clear();
        text += line;
        text += "\r\n";
        ++n;
    }
    return text;
}

// The cut must also fall on a line end: of "a\r\nb\r\n", the parts "", "a\r\n" and the whole pass,
// while "a" and "a\r" do not.
bool is_line_prefix(const std::string& part, const std::string& whole)
{
    if (part.size() > whole.size() || whole.compare(0, part.size(), part) != 0)
        return false;
    return part.empty() || part.size() == whole.size() ||
           (part.size() >= 2 && part.compare(part.size() - 2, 2, "\r\n") == 0);
}

// The CR LF of the last line taken is included. A text with fewer complete lines comes back whole,
// with any unfinished line at its end.
std::string first_lines(const std::string& text, std::size_t lines)
{
    std::size_t at = 0;
    for (std::size_t i = 0; i < lines; ++i) {
        const std::size_t k = text.find("\r\n", at);
        if (k == std::string::npos)
            return text;
        at = k + 2;
    }
    return text.substr(0, at);
}

}  // namespace support
