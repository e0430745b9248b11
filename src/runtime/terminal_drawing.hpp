// Drawing text on a terminal as a DOS screen shows it: the control bytes
// that move the cursor, the screen symbols of code page 437 for the others
// and for the bytes from 127 on (as UTF-8), and the wrap at the last column.
#pragma once

#include <string>
#include <string_view>

namespace runtime {

// Draws s for a terminal of the given width, starting at column *column
// (0-based) and leaving the new column there.
void render_for_terminal(std::string_view s, unsigned width, unsigned& column, std::string& out);

// True when s shows on the terminal as its own bytes: printable ASCII that
// fits on the row from column on.
bool shows_as_is(std::string_view s, unsigned width, unsigned column);

}  // namespace runtime
