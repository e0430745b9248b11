#include "runtime/names.hpp"

#include <cstring>

#include "text/strings.hpp"

namespace runtime {
namespace {

bool refused_byte(unsigned c)
{
    return c < 32 || c > 126 || std::strchr("\"+,:;<=>[]|*?", static_cast<int>(c)) != nullptr;
}

// Gives a component its DOS form, or returns false when it is refused.
bool dos_component(std::string& c)
{
    std::size_t stops = 0;
    for (char ch : c)
        stops += ch == '.';
    if (stops > 1)
        return false;
    if (c.back() == '.')
        c.pop_back();  // a name that ends in a full stop has no extension
    if (c.size() > 8 && c.find('.') == std::string::npos)
        c.insert(8, 1, '.');
    else if (c.size() > 8 && c.find('.') > 8)
        return false;  // the inserted full stop would be a second one
    return true;
}

device device_of(std::string_view component)
{
    std::string_view base = component.substr(0, component.find('.'));
    if (base == "CON")
        return device::con;
    if (base == "NUL")
        return device::nul;
    static constexpr const char* others[] = {"AUX", "PRN", "COM1", "COM2", "COM3", "COM4",
                                             "LPT1", "LPT2", "LPT3"};
    for (const char* o : others)
        if (base == o)
            return device::other;
    return device::none;
}

std::string dos_path(const std::vector<std::string>& parts)
{
    std::string path = "C:\\";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            path += '\\';
        path += parts[i];
    }
    return path;
}

dos_name refused(error e)
{
    dos_name n;
    n.err = e;
    return n;
}

// The name upper-cased, without its drive, with "\" for "/"; a refusal when
// it names another drive or holds a byte that no DOS name holds.
error dos_spelling(std::string_view name, std::string& s)
{
    s.assign(name);
    text::upper_case(s);
    if (s.size() >= 2 && s[1] == ':') {
        if (s[0] >= 'A' && s[0] <= 'Z' && s[0] != 'C')
            return error::device_unavailable;
        if (s[0] != 'C')
            return error::bad_file_name;
        s.erase(0, 2);
    }
    for (char& c : s) {
        if (refused_byte(text::code_of(c)))
            return error::bad_file_name;
        if (c == '/')
            c = '\\';
    }
    return error::none;
}

// The host's working directory as the first parts, taken as it is.
void start_at_working_directory(std::string_view cwd, dos_name& n)
{
    std::string_view rest = cwd;
    while (!rest.empty()) {
        const std::size_t k = rest.find('/');
        const std::string_view part = rest.substr(0, k);
        if (!part.empty())
            n.parts.emplace_back(part);
        if (k == std::string_view::npos)
            break;
        rest.remove_prefix(k + 1);
    }
    n.host_parts = n.parts.size();
}

// The name's own components, resolved into n.parts and, for the limit, into
// own (where a ".." with nothing of a relative name before it stays).
struct own_components {
    std::vector<std::string> own;
    bool last_is_own = false;  // the last part comes from the name, not the working directory
};

// One ".." of the name: up one part, and never into the working directory's
// count of parts that are gone.
void go_up(dos_name& n, own_components& o, bool relative)
{
    if (!o.own.empty() && o.own.back() != "..")
        o.own.pop_back();
    else if (relative)
        o.own.emplace_back("..");
    if (!n.parts.empty())
        n.parts.pop_back();
    if (n.host_parts > n.parts.size())
        n.host_parts = n.parts.size();
    o.last_is_own = n.parts.size() > n.host_parts;
}

// Walks the components of s ("\" between them); false when one is refused.
bool add_components(const std::string& s, bool relative, dos_name& n, own_components& o)
{
    std::size_t from = 0;
    while (from <= s.size()) {
        std::size_t k = s.find('\\', from);
        if (k == std::string::npos)
            k = s.size();
        std::string c = s.substr(from, k - from);
        from = k + 1;
        if (c.empty() || c == ".")
            continue;
        if (c == "..") {
            go_up(n, o, relative);
            continue;
        }
        if (!dos_component(c))
            return false;
        o.own.push_back(c);
        n.parts.push_back(std::move(c));
        o.last_is_own = true;
    }
    return true;
}

}  // namespace

dos_name normalise_name(std::string_view name, std::string_view cwd)
{
    std::string s;
    if (const error e = dos_spelling(name, s); e != error::none)
        return refused(e);

    dos_name n;
    const bool relative = s.empty() || s[0] != '\\';
    n.relative = relative;
    if (relative)
        start_at_working_directory(cwd, n);
    own_components o;
    if (!add_components(s, relative, n, o))
        return refused(error::bad_file_name);

    // A device in any directory and with any extension; only the name's own
    // last part can be one.
    if (o.last_is_own) {
        n.kind = device_of(n.parts.back());
        if (n.kind != device::none) {
            n.full = n.parts.back().substr(0, n.parts.back().find('.'));
            return n;
        }
    }

    n.full = dos_path(n.parts);
    n.counted = relative ? dos_path(o.own) : n.full;
    if (n.counted.size() > path_limit)
        return refused(error::bad_file_name);
    return n;
}

namespace {

// Why the bytes of a name (its drive taken off) cannot be a DOS name, or
// nothing.
std::string why_bytes_refused(std::string_view rest)
{
    for (const char ch : rest) {
        const unsigned c = text::code_of(ch);
        if (c != '/' && c != '\\' && refused_byte(c)) {
            if (c < 32 || c > 126)
                return "a DOS name holds no byte below 32 or above 126";
            return std::string("a DOS name cannot hold the character ") + ch;
        }
    }
    return {};
}

// The components of a name, "/" and "\\" alike, without the empty ones.
std::vector<std::string_view> components_of(std::string_view rest)
{
    std::vector<std::string_view> parts;
    for (std::size_t from = 0; from <= rest.size();) {
        std::size_t k = rest.find_first_of("/\\", from);
        if (k == std::string_view::npos)
            k = rest.size();
        const std::string_view part = rest.substr(from, k - from);
        if (!part.empty())
            parts.push_back(part);
        from = k + 1;
    }
    return parts;
}

// Why the last component cannot be the file's DOS name (8.3), or nothing.
const char* why_last_refused(std::string_view last)
{
    if (last == "." || last == "..")
        return nullptr;
    if (last.back() == '.')
        last.remove_suffix(1);
    const std::size_t stop = last.find('.');
    if (stop != std::string_view::npos && last.find('.', stop + 1) != std::string_view::npos)
        return "a DOS name has at most one full stop";
    const std::size_t base = stop == std::string_view::npos ? last.size() : stop;
    const std::size_t ext = stop == std::string_view::npos ? 0 : last.size() - stop - 1;
    if (base > 8 || ext > 3)
        return "a DOS name has at most 8 characters before the full stop and 3 after";
    return nullptr;
}

}  // namespace

std::string why_no_dos_name(std::string_view name)
{
    std::string_view rest = name;
    if (rest.size() >= 2 && rest[1] == ':') {
        const unsigned d = text::code_of(rest[0]) & ~0x20u;
        if (d != 'C')
            return "the only drive is C:";
        rest.remove_prefix(2);
    }
    if (std::string why = why_bytes_refused(rest); !why.empty())
        return why;
    // The command line splits the name at its first full stop, so one in
    // "." or ".." splits it too.
    const std::vector<std::string_view> parts = components_of(rest);
    for (std::size_t i = 0; i + 1 < parts.size(); ++i)
        if (parts[i].find('.') != std::string_view::npos)
            return "the command line splits a DOS name at its first full stop, so a directory "
                   "name cannot hold one";
    if (!parts.empty())
        if (const char* why = why_last_refused(parts.back()))
            return why;
    if (normalise_name(name, "/").err == error::bad_file_name)
        return "a DOS path has at most 129 bytes";
    return {};
}

}  // namespace runtime
