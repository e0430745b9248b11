// Standard output as a DOS console: the screen when it is a terminal
// (drawn by terminal_drawing.cpp), otherwise the exact bytes of redirected
// output, gathered and written through the one write loop.

#include "runtime/console.hpp"

#include <bit>
#include <cerrno>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <sys/ioctl.h>
#include <unistd.h>

#include "runtime/host_config.hpp"
#include "runtime/host_io.hpp"
#include "runtime/terminal_drawing.hpp"

namespace runtime {
namespace {

bool stdout_terminal = false;
bool stdout_broken = false;  // a failed write stops the echo for the rest of the run
int stdout_failure = 0;      // the errno of that write, unless it was a broken pipe
unsigned screen_width = 80;
unsigned screen_column = 0;

// Redirected output waits as a list of pieces, written out together: bytes
// of the console's own, kept in out_bytes, and bytes that their owner keeps
// in place until the next console_flush (the lines in the output file's
// block, which the echo shows unchanged). The list is written when the own
// bytes reach out_block, when it grows long, and at every flush. All of it
// is fixed memory, so that the banner and the fatal report never need an
// allocation.
constexpr std::size_t out_block = 64 * 1024;
constexpr std::size_t out_capacity = out_block + 4096;
// The list waits for at most as many pieces as one write takes.
constexpr std::size_t most_pieces = pieces_per_write - 1;
char out_bytes[out_capacity];
std::size_t out_used = 0;

struct pending_piece {
    const char* kept;    // nullptr: bytes of out_bytes from offset
    std::size_t offset;
    std::size_t size;
};
pending_piece pending[most_pieces + 1];
std::size_t pending_count = 0;
std::string_view pieces[most_pieces + 1];  // the list as the write takes it

// What a terminal is sent for a drawn piece of text, and the text of a
// line written to CON there: kept for the run, reserved by console_reserve.
std::string screen_bytes;
std::string device_kept;

// Input bytes drawn at a time: each becomes at most 10 bytes for the
// terminal (a tab's spaces and a wrap), so screen_bytes never grows.
constexpr std::size_t draw_chunk = 4096;

// A refused write stops the echo for the rest of the run, and the run goes
// on; only a broken pipe is no failure of the run.
void note_refusal(int e)
{
    stdout_broken = true;
    if (e != EPIPE)
        stdout_failure = e;
}

void write_out(std::string_view data)
{
    if (stdout_broken)
        return;
    if (const int e = write_all(STDOUT_FILENO, data); e != 0)
        note_refusal(e);
}

void write_pending()
{
    if (pending_count == 0)
        return;
    for (std::size_t i = 0; i < pending_count; ++i) {
        const pending_piece& p = pending[i];
        pieces[i] = p.kept != nullptr ? std::string_view(p.kept, p.size)
                                      : std::string_view(out_bytes + p.offset, p.size);
    }
    if (!stdout_broken)
        if (const int e = write_all(STDOUT_FILENO, pieces, pending_count); e != 0)
            note_refusal(e);
    pending_count = 0;
    out_used = 0;
}

void write_pending_when_full()
{
    if (out_used >= out_block || pending_count >= most_pieces)
        write_pending();
}

void append_own(std::string_view data)
{
    if (data.empty())
        return;
    if (out_used + data.size() > out_capacity || pending_count > most_pieces)
        write_pending();
    if (data.size() > out_capacity) {
        write_out(data);  // nothing waits before it now
        return;
    }
    if (pending_count > 0 && pending[pending_count - 1].kept == nullptr)
        pending[pending_count - 1].size += data.size();
    else
        pending[pending_count++] = {nullptr, out_used, data.size()};
    std::memcpy(out_bytes + out_used, data.data(), data.size());
    out_used += data.size();
}

void append_kept(std::string_view data)
{
    if (pending_count > most_pieces)
        write_pending();
    pending_piece* last = pending_count == 0 ? nullptr : &pending[pending_count - 1];
    if (last != nullptr && last->kept != nullptr && last->kept + last->size == data.data())
        last->size += data.size();  // the next line of the same block
    else
        pending[pending_count++] = {data.data(), 0, data.size()};
}

// The place of the first carriage return or line feed in s, or its size:
// one pass, sixteen bytes at a time where the host has SSE2.
std::size_t line_break_in(std::string_view s)
{
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    for (; i + 16 <= s.size(); i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
        const unsigned hit = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf))));
        if (hit != 0)
            return i + static_cast<std::size_t>(std::countr_zero(hit));
    }
#endif
    for (; i < s.size(); ++i)
        if (s[i] == '\r' || s[i] == '\n')
            return i;
    return s.size();
}

// Draws s on the screen, then a line end when line_end is set, a chunk at
// a time in the memory kept for it.
void draw(std::string_view s, bool line_end)
{
    for (;;) {
        const std::string_view chunk = s.substr(0, draw_chunk);
        s.remove_prefix(chunk.size());
        screen_bytes.clear();
        render_for_terminal(chunk, screen_width, screen_column, screen_bytes);
        if (s.empty() && line_end) {
            screen_bytes += "\r\n";
            screen_column = 0;
        }
        write_out(screen_bytes);
        if (s.empty() || stdout_broken)
            return;
    }
}

// Draws what a channel writes to CON. The carriage return and line feed that
// end the written line are one line end on the screen, as after a printed
// line; drawn one by one they would each start a row.
void draw_terminal(std::string_view s)
{
    const bool line_end = s.size() >= 2 && s.substr(s.size() - 2) == "\r\n";
    if (line_end)
        s.remove_suffix(2);
    draw(s, line_end);
}

}  // namespace

void console_start()
{
    stdout_terminal = ::isatty(STDOUT_FILENO) == 1;
    if (stdout_terminal) {
#if KALDOR_HAVE_TIOCGWINSZ
        winsize ws{};
        if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0)
            screen_width = ws.ws_col;
#endif
    }
}

void console_reserve()
{
    if (stdout_terminal) {
        screen_bytes.reserve(draw_chunk * 10 + 16);
        device_kept.reserve(draw_chunk);
    }
}

int console_failure() { return stdout_failure; }

bool console_is_terminal() { return stdout_terminal; }

void print_line(std::string_view s)
{
    if (stdout_broken)
        return;
    if (stdout_terminal) {
        if (shows_as_is(s, screen_width, screen_column)) {
            // No memory needed: the banner shows even when there is none.
            std::string_view parts[2] = {s, "\r\n"};
            if (const int e = write_all(STDOUT_FILENO, parts, 2); e != 0)
                note_refusal(e);
            screen_column = 0;
            return;
        }
        draw(s, true);
        return;
    }
    // Redirected: a carriage return or line feed inside the line is written
    // as the pair 13, 10.
    for (std::size_t k; (k = line_break_in(s)) < s.size();) {
        append_own(s.substr(0, k));
        append_own("\r\n");
        s.remove_prefix(k + 1);
    }
    append_own(s);
    append_own("\r\n");
    write_pending_when_full();
}

void echo_kept_line(std::string_view line_and_end)
{
    if (stdout_terminal) {
        line_and_end.remove_suffix(2);
        print_line(line_and_end);
        return;
    }
    if (stdout_broken)
        return;
    append_kept(line_and_end);
    write_pending_when_full();
}

void echo_kept_lines(std::string_view lines, const std::uint32_t* line_feeds, std::size_t count)
{
    if (count == 0 || stdout_terminal) {
        echo_kept_line(lines);
        return;
    }
    if (stdout_broken)
        return;
    // Each line feed inside a line shows as a line end, 13, 10, as
    // print_line shows it; the rest stays where it is.
    std::size_t from = 0;
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t at = line_feeds[k];
        if (at > from)
            append_kept(lines.substr(from, at - from));
        append_own("\r\n");
        from = at + 1;
    }
    append_kept(lines.substr(from));
    write_pending_when_full();
}

void console_write_device(std::string_view s)
{
    if (stdout_terminal) {
        device_kept.clear();
        for (const char c : s)
            if (c != 26)
                device_kept += c;
        draw_terminal(device_kept);
        return;
    }
    // Redirected: the runs between bytes 26, in place.
    while (!s.empty() && !stdout_broken) {
        const std::size_t k = s.find('\x1a');
        append_own(s.substr(0, k));
        if (k == std::string_view::npos)
            break;
        s.remove_prefix(k + 1);
    }
    write_pending_when_full();
}

void console_write_report(std::string_view s)
{
    console_flush();
    write_out(s);
    if (stdout_terminal)
        screen_column = 0;
}

void console_flush() { write_pending(); }

}  // namespace runtime
