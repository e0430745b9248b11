#include "runtime/host_names.hpp"

#include <cerrno>
#include <map>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "text/strings.hpp"

namespace runtime {
namespace {

// DOS form -> host path, for the names the run has met.
std::map<std::string, std::string> remembered;

const std::string& working_directory()
{
    static const std::string cwd = [] {
        std::string buf(4096, '\0');
        while (::getcwd(buf.data(), buf.size()) == nullptr) {
            if (errno != ERANGE)
                return std::string();
            buf.resize(buf.size() * 2);
        }
        buf.resize(std::char_traits<char>::length(buf.c_str()));
        return buf;
    }();
    return cwd;
}

std::string join(const std::string& dir, std::string_view entry)
{
    std::string p = dir;
    if (p.empty() || p.back() != '/')
        p += '/';
    p += entry;
    return p;
}

// The host entry of dir that the DOS component names: the exact upper-case
// name if there is one, else the first match without regard to case in byte
// order. Empty when there is none.
std::string lookup(const std::string& dir, const std::string& component)
{
    struct stat st;
    if (::lstat(join(dir, component).c_str(), &st) == 0)
        return component;
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr)
        return {};
    std::string best;
    while (const dirent* e = ::readdir(d)) {
        std::string entry = e->d_name;
        if (entry == "." || entry == "..")
            continue;
        std::string folded = entry;
        if (text::upper_case(folded) == component && (best.empty() || entry < best))
            best = std::move(entry);
    }
    ::closedir(d);
    return best;
}

}  // namespace

host_file locate(std::string_view name)
{
    host_file f;
    const dos_name d = normalise_name(name, working_directory());
    if (d.err != error::none) {
        f.err = d.err;
        return f;
    }
    f.dos = d.full;
    f.kind = d.kind;
    if (d.kind != device::none)
        return f;
    std::string path = "/";
    for (std::size_t i = 0; i < d.host_parts; ++i)
        path = join(path, d.parts[i]);
    for (std::size_t i = d.host_parts; i < d.parts.size(); ++i) {
        const std::string found = lookup(path, d.parts[i]);
        if (found.empty()) {
            if (i + 1 < d.parts.size()) {
                f.err = error::path_not_found;
                return f;
            }
            const auto known = remembered.find(d.full);
            f.host = known != remembered.end() ? known->second : join(path, d.parts[i]);
            return f;
        }
        path = join(path, found);
    }
    f.host = path;
    f.exists = true;
    return f;
}

void remember(const host_file& f)
{
    if (f.err == error::none && f.kind == device::none)
        remembered[f.dos] = f.host;
}

}  // namespace runtime
