/*
 * Turns the bytes of a DOS screen into text, UTF-8 symbols and escape sequences appended to out.
 * render_for_terminal takes the bytes in order and sends those that fill a cell through put_cell,
 * which does the wrapping. Both work on the caller's column, which carries over between calls, so
 * a text can be drawn in pieces. shows_as_is draws nothing and only tells whether a text could go
 * out untranslated.
 */
#include "runtime/terminal_drawing.hpp"

#include "text/strings.hpp"

namespace runtime {
namespace {

// The screen symbols of code page 437 for the bytes below 32 and from 127 on.
constexpr const char* cp437_low[32] = {
    " ", "\u263A", "\u263B", "\u2665", "\u2666", "\u2663", "\u2660", "\u2022",
    "\u25D8", "\u25CB", "\u25D9", "\u2642", "\u2640", "\u266A", "\u266B", "\u263C",
    "\u25BA", "\u25C4", "\u2195", "\u203C", "\u00B6", "\u00A7", "\u25AC", "\u21A8",
    "\u2191", "\u2193", "\u2192", "\u2190", "\u221F", "\u2194", "\u25B2", "\u25BC",
};
// Indexed by the byte less 127: 127 is entry 0, 128 is entry 1 and 255 is entry 128, the last.
constexpr const char* cp437_high[129] = {
    "\u2302",
    "\u00C7", "\u00FC", "\u00E9", "\u00E2", "\u00E4", "\u00E0", "\u00E5", "\u00E7",
    "\u00EA", "\u00EB", "\u00E8", "\u00EF", "\u00EE", "\u00EC", "\u00C4", "\u00C5",
    "\u00C9", "\u00E6", "\u00C6", "\u00F4", "\u00F6", "\u00F2", "\u00FB", "\u00F9",
    "\u00FF", "\u00D6", "\u00DC", "\u00A2", "\u00A3", "\u00A5", "\u20A7", "\u0192",
    "\u00E1", "\u00ED", "\u00F3", "\u00FA", "\u00F1", "\u00D1", "\u00AA", "\u00BA",
    "\u00BF", "\u2310", "\u00AC", "\u00BD", "\u00BC", "\u00A1", "\u00AB", "\u00BB",
    "\u2591", "\u2592", "\u2593", "\u2502", "\u2524", "\u2561", "\u2562", "\u2556",
    "\u2555", "\u2563", "\u2551", "\u2557", "\u255D", "\u255C", "\u255B", "\u2510",
    "\u2514", "\u2534", "\u252C", "\u251C", "\u2500", "\u253C", "\u255E", "\u255F",
    "\u255A", "\u2554", "\u2569", "\u2566", "\u2560", "\u2550", "\u256C", "\u2567",
    "\u2568", "\u2564", "\u2565", "\u2559", "\u2558", "\u2552", "\u2553", "\u256B",
    "\u256A", "\u2518", "\u250C", "\u2588", "\u2584", "\u258C", "\u2590", "\u2580",
    "\u03B1", "\u00DF", "\u0393", "\u03C0", "\u03A3", "\u03C3", "\u00B5", "\u03C4",
    "\u03A6", "\u0398", "\u03A9", "\u03B4", "\u221E", "\u03C6", "\u03B5", "\u2229",
    "\u2261", "\u00B1", "\u2265", "\u2264", "\u2320", "\u2321", "\u00F7", "\u2248",
    "\u00B0", "\u2219", "\u00B7", "\u221A", "\u207F", "\u00B2", "\u25A0", "\u00A0",
};

// One character cell: wraps first when the cursor stands past the last column.
void put_cell(std::string_view glyph, unsigned width, unsigned& column, std::string& out)
{
    // The wrap waits for the next cell: at width 80 the 80th glyph leaves column at 80 with no
    // line end, so a line feed right after a full row does not add a blank one.
    if (column >= width) {
        out += "\r\n";
        column = 0;
    }
    out += glyph;
    ++column;
}

}  // namespace

void render_for_terminal(std::string_view s, unsigned width, unsigned& column, std::string& out)
{
    // With a width of 0, put_cell would wrap before every glyph.
    if (width == 0)
        width = 80;
    for (char ch : s) {
        const unsigned c = text::code_of(ch);
        if (c >= 32 && c < 127) {
            put_cell(std::string_view(&ch, 1), width, column, out);
            continue;
        }
        switch (c) {
        case 7: out += '\a'; break;
        case 9:
            // At least one space goes out, so a tab at column 3 runs to 8 and one at column 8 to
            // 16. The end of the row stops it too, for a width that is no multiple of 8.
            do
                put_cell(" ", width, column, out);
            while (column % 8 != 0 && column < width);
            break;
        case 10:
        case 13: out += "\r\n"; column = 0; break;
        case 11: out += "\x1b[H"; column = 0; break;
        case 12: out += "\x1b[H\x1b[2J"; column = 0; break;
        case 28:
            if (column + 1 < width) {
                out += "\x1b[C";
                ++column;
            }
            break;
        case 29:
            if (column > 0) {
                out += "\x1b[D";
                --column;
            }
            break;
        case 30: out += "\x1b[A"; break;
        case 31: out += "\x1b[B"; break;
        default:
            // Only bytes below 32 or from 127 on get here, so neither index leaves its table.
            put_cell(c < 32 ? cp437_low[c] : cp437_high[c - 127], width, column, out);
        }
    }
}

bool shows_as_is(std::string_view s, unsigned width, unsigned column)
{
    // An exact fit passes: 10 bytes from column 70 at width 80.
    if (column + s.size() > width)
        return false;
    for (const char ch : s) {
        const unsigned c = text::code_of(ch);
        if (c < 32 || c >= 127)
            return false;
    }
    return true;
}

}  // namespace runtime
