// The power-loss states of the in-place replacement. A clean run of
// `kaldor IN.TXT` is traced by the fault library, and its operations on
// names (create, link, rename, exchange, unlink), the syncs of files and the
// syncs of the directory are replayed on a model of the directory. After a
// power loss the directory holds what a directory sync made durable, and of
// the name operations since then any subset, in their order, where they can
// apply (a file system that keeps them in order keeps a prefix, which is
// among them); a file's bytes are on disk only once it was synced before
// that moment. In every such state:
//
//  - IN.TXT is never missing, and holds the original or the whole converted
//    text, synced;
//  - the former text is never only under IN.$$$: where IN.TXT does not hold
//    it, IN.BAK does (the file read itself, or a synced copy);
//  - after the last name operation the directory is synced before the run
//    ends, so that the final state is the durable one.

#include <gtest/gtest.h>

#include <unistd.h>

#include <map>
#include <optional>

#include "support.hpp"

namespace {

using namespace support;

enum class text { original, converted, older_backup, stale, copy };

const char* name_of(text t)
{
    switch (t) {
    case text::original: return "the original";
    case text::converted: return "the converted text";
    case text::older_backup: return "the older backup";
    case text::stale: return "a stale file";
    case text::copy: return "the backup copy";
    }
    return "";
}

// The files of the model, by a number of their own: the ones there before
// the run, and each file the run creates, numbered by its place in the trace.
constexpr long original_file = -1, older_backup_file = -2, stale_file = -3;

struct files {
    std::map<long, text> what;
    std::map<long, std::size_t> synced_at;  // the trace position just after its first sync

    // A text the run writes is on disk only once synced before t.
    bool on_disk(long file, std::size_t t) const
    {
        const text w = what.at(file);
        if (w != text::converted && w != text::copy)
            return true;
        const auto found = synced_at.find(file);
        return found != synced_at.end() && found->second <= t;
    }
};

using names = std::map<std::string, long>;  // "IN.TXT" -> file

// One replayed step: an operation on names, a file's sync, or the
// directory's sync.
struct step {
    enum { name_op, file_sync, directory_sync } kind;
    traced_call call;
    std::string a, b;  // the names it is on, within the directory
};

// Applies an operation on names; false where it cannot apply in this state.
bool apply(names& at, files& f, const step& st)
{
    const traced_call& c = st.call;
    const bool has_a = at.count(st.a) != 0, has_b = at.count(st.b) != 0;
    if (c.kind == "open") {  // an open that finds no file creates it
        if (!has_a) {
            const long made = static_cast<long>(c.seq);
            f.what[made] = st.a == "IN.BAK" ? text::copy : text::converted;
            at[st.a] = made;
        }
        return true;
    }
    if (c.kind == "link" && has_a && !has_b) {
        at[st.b] = at[st.a];
        return true;
    }
    if (c.kind == "rename" && has_a) {
        at[st.b] = at[st.a];
        at.erase(st.a);
        return true;
    }
    if (c.kind == "exchange" && has_a && has_b) {
        std::swap(at[st.a], at[st.b]);
        return true;
    }
    if (c.kind == "unlink" && has_a) {
        at.erase(st.a);
        return true;
    }
    return false;
}

std::string describe(const names& at, const files& f)
{
    std::string d;
    for (const auto& [name, file] : at)
        d += name + ": " + name_of(f.what.at(file)) + "; ";
    return d;
}

// The rules of the state after a power loss at trace position t.
void expect_whole(const names& at, const files& f, std::size_t t)
{
    const auto under = [&](const char* name) -> std::optional<long> {
        const auto found = at.find(name);
        return found == at.end() ? std::nullopt : std::optional<long>(found->second);
    };
    const auto in = under("IN.TXT"), bak = under("IN.BAK"), tmp = under("IN.$$$");
    SCOPED_TRACE("after a power loss: " + describe(at, f));
    ASSERT_TRUE(in.has_value()) << "IN.TXT is missing";
    const text holds = f.what.at(*in);
    EXPECT_TRUE(holds == text::original || holds == text::converted) << "IN.TXT holds " << name_of(holds);
    EXPECT_TRUE(f.on_disk(*in, t)) << "IN.TXT holds a text that is not on disk yet";
    if (holds != text::original) {
        const bool kept = bak && (*bak == original_file ||
                                  (f.what.at(*bak) == text::copy && f.on_disk(*bak, t)));
        EXPECT_TRUE(kept) << "the former text is in neither IN.TXT nor IN.BAK"
                          << (tmp && *tmp == original_file ? " but only in IN.$$$" : "");
    }
}

struct variant {
    const char* name;
    const char* always;  // FAULT_ALWAYS
    bool old_backup;
    bool stale_temporary;
};

void PrintTo(const variant& v, std::ostream* os) { *os << v.name; }

class PowerLoss : public ::testing::TestWithParam<variant> {};

TEST_P(PowerLoss, LeavesTheTextWholeInEveryDurableState)
{
    const variant& v = GetParam();
    scratch s;
    write_file(s.at("IN.TXT"), dos_text(200 * 1024));
    names start{{"IN.TXT", original_file}};
    files f;
    f.what = {{original_file, text::original}, {older_backup_file, text::older_backup},
              {stale_file, text::stale}};
    if (v.old_backup) {
        write_file(s.at("IN.BAK"), "An older backup\r\n");
        start["IN.BAK"] = older_backup_file;
    }
    if (v.stale_temporary) {
        write_file(s.at("IN.$$$"), "stale\r\n");
        start["IN.$$$"] = stale_file;
    }
    run_setup how;
    how.args = {"IN.TXT"};
    how.env = fault_env(s.work);
    if (*v.always != '\0')
        how.env.emplace_back("FAULT_ALWAYS", v.always);
    how.env.emplace_back("FAULT_TRACE", s.root + "/trace");
    ASSERT_TRUE(exited(run_with(s, kaldor, how), 0));

    // The steps, in the order of the run, from the trace.
    const auto within = [&](const std::string& path) {
        return path.size() > s.work.size() ? path.substr(s.work.size() + 1) : std::string();
    };
    std::vector<step> steps;
    for (const traced_call& c : read_trace(s.root + "/trace")) {
        if (c.result != "ok")
            continue;  // refused by the fault library: nothing happened
        const std::string a = within(c.path);
        const bool on_names = c.kind == "link" || c.kind == "rename" || c.kind == "exchange" ||
                              c.kind == "unlink" || (c.kind == "open" && (a == "IN.$$$" || a == "IN.BAK"));
        if (c.kind == "fsync")
            steps.push_back({c.path == s.work ? step::directory_sync : step::file_sync, c, a, ""});
        else if (on_names)
            steps.push_back({step::name_op, c, a, within(c.path2)});
    }
    // When each file is first synced, from the run as it went.
    names now = start;
    for (const step& st : steps) {
        if (st.kind == step::name_op)
            EXPECT_TRUE(apply(now, f, st)) << "the run's own " << st.call.kind << " does not apply";
        else if (st.kind == step::file_sync && now.count(st.a) != 0)
            f.synced_at.emplace(now[st.a], st.call.seq + 1);
    }
    EXPECT_EQ(f.what.at(now.at("IN.TXT")), text::converted) << describe(now, f);

    // Group by group: the name operations between two directory syncs, any
    // subset of them on the durable state before the group.
    names durable = start;
    std::size_t synced = 0, last_op = 0;
    for (std::size_t i = 0; i <= steps.size(); ++i) {
        std::vector<const step*> group;
        for (; i < steps.size() && steps[i].kind != step::directory_sync; ++i)
            if (steps[i].kind == step::name_op)
                group.push_back(&steps[i]);
        ASSERT_LT(group.size(), 12u);
        for (unsigned mask = 0; mask < (1u << group.size()); ++mask) {
            names at = durable;
            std::size_t t = synced;
            bool applies = true;
            for (std::size_t k = 0; k < group.size() && applies; ++k)
                if ((mask >> k) & 1u) {
                    applies = apply(at, f, *group[k]);
                    t = group[k]->call.seq + 1;
                }
            if (applies)
                expect_whole(at, f, t);
            if (HasFailure())
                return;
        }
        for (const step* g : group) {
            apply(durable, f, *g);
            last_op = g->call.seq + 1;
        }
        if (i < steps.size())
            synced = steps[i].call.seq + 1;
    }
    EXPECT_GE(synced, last_op) << "the last change of names is not synced before the run ends";
}

INSTANTIATE_TEST_SUITE_P(
    Faults, PowerLoss,
    ::testing::Values(variant{"InPlace", "", false, false},
                      variant{"InPlaceWithOldBackup", "", true, false},
                      variant{"InPlaceOverStaleTemp", "", false, true},
                      variant{"InPlaceWithoutHardLinks", "link:EPERM", true, false},
                      variant{"InPlaceWithExchangeRefused", "exchange:EINVAL", true, false},
                      variant{"InPlaceWithoutLinksOrExchange", "link:EPERM,exchange:EINVAL", true, false}),
    [](const ::testing::TestParamInfo<variant>& info) { return std::string(info.param.name); });

}  // namespace
