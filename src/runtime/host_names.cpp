#include "runtime/host_names.hpp"

#include <algorithm>
#include <cerrno>
#include <map>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace runtime {
namespace {

// DOS form -> host path, for the names the run has met.
std::map<std::string, std::string> remembered;

// The working directory, or the errno of the look at it.
struct directory_look {
    std::string path;
    int refused = 0;
};

const directory_look& working_directory()
{
    static const directory_look cwd = [] {
        std::string buf(4096, '\0');
        while (::getcwd(buf.data(), buf.size()) == nullptr) {
            if (errno != ERANGE)
                return directory_look{{}, errno};
            buf.resize(buf.size() * 2);
        }
        buf.resize(std::char_traits<char>::length(buf.c_str()));
        return directory_look{buf, 0};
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

// The host entry of dir that the DOS component names, or empty; how as for
// find_entries. *err says why the directory could not be read, where that
// is not a missing name.
std::string lookup(const std::string& dir, const std::string& component, directory_search& how,
                   error* err = nullptr)
{
    std::vector<std::string> found;
    const error e = find_entries(dir, {&component}, found, how);
    if (err != nullptr)
        *err = e;
    return found[0];
}

// The host path of the working directory's parts of a name, taken as they
// are ("/" for an absolute name).
std::string working_directory_of(const dos_name& d)
{
    std::string path = "/";
    for (std::size_t i = 0; i < d.host_parts; ++i)
        path = join(path, d.parts[i]);
    return path;
}

// The name normalised and walked up to its last component: f.host is then
// the host directory that holds it, or f.err says why it cannot be reached.
// A device needs no walk.
host_file walk_to_directory(std::string_view name, std::string& last)
{
    host_file f;
    const directory_look& cwd = working_directory();
    const dos_name d = normalise_name(name, cwd.path);
    if (d.err != error::none) {
        f.err = d.err;
        return f;
    }
    f.dos = d.full;
    f.kind = d.kind;
    if (d.kind != device::none)
        return f;
    // Without the working directory a relative name is not resolved at
    // all: taken from the root it would name another file.
    if (d.relative && cwd.refused != 0) {
        f.err = error::path_not_found;
        f.directory_errno = cwd.refused;
        return f;
    }
    std::string path = working_directory_of(d);
    if (d.parts.size() == d.host_parts) {  // the root or the working directory itself
        f.host = path;
        f.exists = true;
        return f;
    }
    for (std::size_t i = d.host_parts; i + 1 < d.parts.size(); ++i) {
        directory_search how = directory_search::undecided;
        const std::string found = lookup(path, d.parts[i], how);
        if (found.empty()) {
            f.err = error::path_not_found;
            return f;
        }
        path = join(path, found);
    }
    f.host = path;
    last = d.parts.back();
    return f;
}

// Completes f with the entry `found` of its directory, or with the name the
// run would create there when there is none.
void settle(host_file& f, const std::string& last, const std::string& found)
{
    if (found.empty()) {
        const auto known = remembered.find(f.dos);
        f.host = known != remembered.end() ? known->second : join(f.host, last);
        return;
    }
    f.host = join(f.host, found);
    f.exists = true;
}

}  // namespace

host_file locate(std::string_view name)
{
    std::string last;
    host_file f = walk_to_directory(name, last);
    if (f.err == error::none && f.kind == device::none && !last.empty()) {
        error e = error::none;
        const std::string found = lookup(f.host, last, f.search, &e);
        if (e != error::none)
            f.err = e;
        else
            settle(f, last, found);
    }
    return f;
}

std::vector<host_file> locate_together(const std::vector<std::string_view>& names)
{
    std::vector<host_file> files;
    std::vector<std::string> lasts(names.size());
    std::vector<bool> done(names.size(), true);
    for (std::size_t i = 0; i < names.size(); ++i) {
        files.push_back(walk_to_directory(names[i], lasts[i]));
        const host_file& f = files.back();
        done[i] = f.err != error::none || f.kind != device::none || lasts[i].empty();
    }
    // One search of each directory for every name in it.
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (done[i])
            continue;
        std::vector<std::size_t> here;
        std::vector<const std::string*> components;
        for (std::size_t j = i; j < names.size(); ++j)
            if (!done[j] && files[j].host == files[i].host) {
                here.push_back(j);
                components.push_back(&lasts[j]);
            }
        std::vector<std::string> found;
        directory_search how = directory_search::undecided;
        const error e = find_entries(files[i].host, components, found, how);
        for (std::size_t k = 0; k < here.size(); ++k) {
            host_file& f = files[here[k]];
            f.search = how;
            if (e != error::none && found[k].empty())  // the directory's read failed for it
                f.err = e;
            else
                settle(f, lasts[here[k]], found[k]);
            done[here[k]] = true;
        }
    }
    return files;
}

host_file look_again(const host_file& f)
{
    host_file again = f;
    if (f.err != error::none || f.kind != device::none)
        return again;
    const std::size_t backslash = f.dos.rfind('\\');
    if (f.host.find('/') == std::string::npos || backslash == std::string::npos)
        return again;
    again.host = directory_of(f.host);
    again.exists = false;
    const std::string last = f.dos.substr(backslash + 1);
    settle(again, last, lookup(again.host, last, again.search));
    return again;
}

host_entry host_entry_of(const std::string& host_path)
{
    struct stat st;
    if (::stat(host_path.c_str(), &st) != 0)
        return host_entry::missing;
    return S_ISDIR(st.st_mode) ? host_entry::directory : host_entry::file;
}

std::string directory_of(std::string_view host_path)
{
    const std::size_t slash = host_path.rfind('/');
    if (slash == std::string_view::npos)
        return ".";
    return std::string(host_path.substr(0, std::max<std::size_t>(slash, 1)));
}

void remember(const host_file& f)
{
    if (f.err == error::none && f.kind == device::none)
        remembered[f.dos] = f.host;
}

}  // namespace runtime
