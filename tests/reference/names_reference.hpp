// A plain reading of the DOS name rules, a step at a time, for the tests and
// the fuzz target to compare runtime::normalise_name with.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/names.hpp"

namespace reference {

// The host path's components, "/" between them.
inline std::vector<std::string> host_components(std::string_view cwd)
{
    std::vector<std::string> parts;
    std::size_t from = 0;
    while (from <= cwd.size()) {
        std::size_t k = cwd.find('/', from);
        if (k == std::string_view::npos)
            k = cwd.size();
        if (k > from)
            parts.emplace_back(cwd.substr(from, k - from));
        from = k + 1;
    }
    return parts;
}

// A byte that no DOS name holds (and ":" anywhere but after the drive letter).
inline bool refused_byte(unsigned char c)
{
    return c < 32 || c > 126 || std::strchr("\"+,;<=>[]|*?", c) != nullptr;
}

// A DOS device's name, as the base name of a component.
inline bool is_device(std::string_view base)
{
    static const char* const names[] = {"CON", "NUL", "AUX", "PRN", "COM1", "COM2",
                                        "COM3", "COM4", "LPT1", "LPT2", "LPT3"};
    for (const char* n : names)
        if (base == n)
            return true;
    return false;
}

// A component up to its full stop.
inline std::string base_of(std::string_view component)
{
    return std::string(component.substr(0, component.find('.')));
}

// The rules once more, a step at a time, for the whole answer: drive, refused
// bytes, components against the working directory, the DOS form of each own
// component, devices, the length limit.
inline runtime::dos_name normalise_name(std::string_view given, std::string_view cwd)
{
    using runtime::error;
    runtime::dos_name out;
    auto refuse = [](error e) {
        runtime::dos_name r;
        r.err = e;
        return r;
    };
    std::string name;
    for (char c : given)
        name += c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
    if (name.size() >= 2 && name[1] == ':') {
        if (name[0] != 'C')
            return refuse(name[0] >= 'A' && name[0] <= 'Z' ? error::device_unavailable : error::bad_file_name);
        name = name.substr(2);
    }
    for (char c : name)
        if (refused_byte(static_cast<unsigned char>(c)) || c == ':')
            return refuse(error::bad_file_name);

    std::vector<std::string> stack;
    std::vector<bool> own;
    std::vector<std::string> counted;  // the name's own components, ".." kept where nothing precedes
    const bool relative = name.empty() || (name[0] != '\\' && name[0] != '/');
    if (relative)
        for (const std::string& h : host_components(cwd)) {
            stack.push_back(h);
            own.push_back(false);
        }

    std::string component;
    auto finish = [&]() {
        std::string c;
        c.swap(component);
        if (c.empty() || c == ".")
            return true;
        if (c == "..") {
            if (!counted.empty() && counted.back() != "..")
                counted.pop_back();
            else if (relative)
                counted.push_back(c);
            if (!stack.empty()) {
                stack.pop_back();
                own.pop_back();
            }
            return true;
        }
        const std::size_t stop = c.find('.');
        if (stop != std::string::npos && c.find('.', stop + 1) != std::string::npos)
            return false;
        if (stop == c.size() - 1)
            c.erase(stop);
        const std::size_t base = c.find('.');
        if (base == std::string::npos) {
            if (c.size() > 8)
                c = c.substr(0, 8) + "." + c.substr(8);
        } else if (base > 8) {
            return false;
        }
        stack.push_back(c);
        counted.push_back(c);
        own.push_back(true);
        return true;
    };
    for (char c : name) {
        if (c == '\\' || c == '/') {
            if (!finish())
                return refuse(error::bad_file_name);
        } else {
            component += c;
        }
    }
    if (!finish())
        return refuse(error::bad_file_name);

    out.parts = stack;
    out.host_parts = 0;
    while (out.host_parts < own.size() && !own[out.host_parts])
        ++out.host_parts;
    if (!own.empty() && own.back()) {
        const std::string base = base_of(stack.back());
        if (is_device(base)) {
            out.kind = base == "CON" ? runtime::device::con
                    : base == "NUL" ? runtime::device::nul
                                    : runtime::device::other;
            out.full = base;
            return out;
        }
    }
    out.full = "C:";
    for (const std::string& c : stack)
        out.full += "\\" + c;
    if (stack.empty())
        out.full += "\\";
    out.counted = "C:";
    for (const std::string& c : counted)
        out.counted += "\\" + c;
    if (counted.empty())
        out.counted += "\\";
    if (!relative)
        out.counted = out.full;
    if (out.counted.size() > 129)
        return refuse(error::bad_file_name);
    return out;
}

// Two answers alike in every field.
inline bool same(const runtime::dos_name& a, const runtime::dos_name& b)
{
    return a.err == b.err && a.parts == b.parts && a.host_parts == b.host_parts && a.kind == b.kind &&
           a.full == b.full && a.counted == b.counted;
}

}  // namespace reference
