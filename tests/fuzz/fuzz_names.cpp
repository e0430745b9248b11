// Fuzz target for the DOS name rules: byte 0 picks one of a few working
// directories, the rest is the name. The answer must equal that of a plain
// reference; an accepted name must be in DOS form; a name with a refused byte
// must be refused; and the answer must not depend on the case of the letters
// or on "/" against "\".
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "reference/names_reference.hpp"
#include "runtime/names.hpp"

namespace {

using reference::base_of;
using reference::host_components;
using reference::is_device;
using reference::refused_byte;
using reference::same;

void check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "fuzz_names: %s\n", what);
        std::abort();
    }
}

struct working_dir {
    const char* path;
    bool dos_clean;  // every component is already a valid upper-case DOS name
};

const std::string long_cwd = [] {
    std::string s;
    for (int i = 0; i < 13; ++i)
        s += "/ABCDEFGH";
    return s;  // "C:\" and this is 119 bytes, ten short of the limit
}();

const working_dir cwds[] = {
    {"/", true},
    {"/home/user", false},
    {"/WORK/DOCS", true},
    {"/srv/My.Dir/a.b.c/with space", false},
    {long_cwd.c_str(), true},
    {"/A/B/C/D/E/F/G/H", true},
};

void check_accepted(std::string_view name, const working_dir& wd, const runtime::dos_name& n)
{
    const std::vector<std::string> host = host_components(wd.path);
    const bool absolute = !name.empty() && (name[0] == '\\' || name[0] == '/');
    const bool drive_absolute = name.size() >= 3 && name[1] == ':' && (name[2] == '\\' || name[2] == '/');
    check(n.host_parts <= n.parts.size(), "more working-directory parts than parts");
    if (absolute || drive_absolute)
        check(n.host_parts == 0, "an absolute name kept working-directory parts");
    check(n.host_parts <= host.size(), "more working-directory parts than the working directory has");
    for (std::size_t i = 0; i < n.host_parts; ++i)
        check(n.parts[i] == host[i], "a working-directory part was changed");

    for (std::size_t i = n.host_parts; i < n.parts.size(); ++i) {
        const std::string& c = n.parts[i];
        check(!c.empty() && c != "." && c != "..", "an empty, . or .. component is left");
        std::size_t stops = 0;
        for (char ch : c) {
            const auto u = static_cast<unsigned char>(ch);
            check(!refused_byte(u) && ch != ':', "a component holds a refused byte");
            check(ch != '\\' && ch != '/', "a component holds a separator");
            check(!(ch >= 'a' && ch <= 'z'), "a component holds a lower-case letter");
            stops += ch == '.';
        }
        check(stops <= 1, "a component holds two full stops");
        check(c.back() != '.', "a component ends in a full stop");
        check(base_of(c).size() <= 8, "a base name longer than eight characters");
    }

    const bool last_own = n.parts.size() > n.host_parts;
    if (n.kind != runtime::device::none) {
        check(last_own, "a device found in a working-directory part");
        check(is_device(base_of(n.parts.back())), "a device without a device name");
        check(n.full == base_of(n.parts.back()), "a device's name is not its base name");
        const bool con = n.full == "CON", nul = n.full == "NUL";
        check((n.kind == runtime::device::con) == con && (n.kind == runtime::device::nul) == nul,
              "the wrong device");
        return;
    }
    if (last_own)
        check(!is_device(base_of(n.parts.back())), "a device name not found as a device");
    std::string full = "C:\\";
    for (std::size_t i = 0; i < n.parts.size(); ++i)
        full += (i > 0 ? "\\" : "") + n.parts[i];
    check(n.full == full, "the full name is not C:\\ and the parts");
    check(n.counted.size() <= runtime::path_limit, "the counted name is longer than 129 bytes");

    // The full name is a name in DOS form already: it must come back as it is
    // (where it is within the limit; a deep working directory is not counted
    // for a relative name, but its whole path is).
    if ((wd.dos_clean || n.host_parts == 0) && n.full.size() <= runtime::path_limit) {
        const runtime::dos_name again = runtime::normalise_name(n.full, wd.path);
        check(again.err == runtime::error::none && again.full == n.full && again.parts == n.parts,
              "the full name does not come back unchanged");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size)
{
    if (size < 1)
        return 0;
    const working_dir& wd = cwds[bytes[0] % (sizeof cwds / sizeof cwds[0])];
    const std::string name(reinterpret_cast<const char*>(bytes + 1), size - 1);
    const runtime::dos_name n = runtime::normalise_name(name, wd.path);

    const bool drive = name.size() >= 2 && name[1] == ':';
    const char letter = drive ? name[0] : '\0';
    const bool other_drive =
        drive && ((letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z')) && letter != 'C' &&
        letter != 'c';
    check((n.err == runtime::error::device_unavailable) == other_drive, "Device unavailable for the wrong name");
    check(n.err == runtime::error::none || n.err == runtime::error::bad_file_name ||
              n.err == runtime::error::device_unavailable,
          "an unexpected error");

    bool bad = false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto u = static_cast<unsigned char>(name[i]);
        bad = bad || refused_byte(u) || (name[i] == ':' && i != 1);
    }
    if (bad)
        check(n.err != runtime::error::none, "a name with a refused byte is accepted");

    check(same(n, reference::normalise_name(name, wd.path)), "the answer differs from the reference");
    if (n.err == runtime::error::none)
        check_accepted(name, wd, n);
    else
        check(n.parts.empty() && n.full.empty(), "a refused name carries a result");

    // Neither the case of the letters nor the kind of slash matters.
    std::string lower = name, upper = name, slashes = name;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    for (char& c : upper)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    for (char& c : slashes)
        c = c == '/' ? '\\' : c == '\\' ? '/' : c;
    check(same(runtime::normalise_name(lower, wd.path), n), "lower case changes the answer");
    check(same(runtime::normalise_name(upper, wd.path), n), "upper case changes the answer");
    check(same(runtime::normalise_name(slashes, wd.path), n), "swapping slashes changes the answer");
    if (!drive && n.err == runtime::error::none)
        check(same(runtime::normalise_name("C:" + name, wd.path), n), "the drive C: changes the answer");
    return 0;
}
