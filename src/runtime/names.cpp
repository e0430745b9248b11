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

}  // namespace

dos_name normalise_name(std::string_view name, std::string_view cwd)
{
    std::string s(name);
    text::upper_case(s);

    if (s.size() >= 2 && s[1] == ':') {
        if (s[0] >= 'A' && s[0] <= 'Z' && s[0] != 'C')
            return refused(error::device_unavailable);
        if (s[0] != 'C')
            return refused(error::bad_file_name);
        s.erase(0, 2);
    }
    for (char& c : s) {
        if (refused_byte(text::code_of(c)))
            return refused(error::bad_file_name);
        if (c == '/')
            c = '\\';
    }

    dos_name n;
    const bool relative = s.empty() || s[0] != '\\';
    std::vector<std::string> own;  // the name's own components, for the limit
    if (relative) {
        std::string_view rest = cwd;
        while (!rest.empty()) {
            std::size_t k = rest.find('/');
            std::string_view part = rest.substr(0, k);
            if (!part.empty())
                n.parts.emplace_back(part);
            if (k == std::string_view::npos)
                break;
            rest.remove_prefix(k + 1);
        }
        n.host_parts = n.parts.size();
    }

    bool last_is_own = false;  // the last part comes from the name, not the working directory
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
            if (!own.empty() && own.back() != "..")
                own.pop_back();
            else if (relative)
                own.push_back(c);
            if (!n.parts.empty())
                n.parts.pop_back();
            if (n.host_parts > n.parts.size())
                n.host_parts = n.parts.size();
            last_is_own = n.parts.size() > n.host_parts;
            continue;
        }
        if (!dos_component(c))
            return refused(error::bad_file_name);
        own.push_back(c);
        n.parts.push_back(std::move(c));
        last_is_own = true;
    }

    if (last_is_own) {
        n.kind = device_of(n.parts.back());
        if (n.kind != device::none) {
            n.full = n.parts.back().substr(0, n.parts.back().find('.'));
            return n;
        }
    }

    n.full = dos_path(n.parts);
    n.counted = relative ? dos_path(own) : n.full;
    if (n.counted.size() > path_limit)
        return refused(error::bad_file_name);
    return n;
}

}  // namespace runtime
