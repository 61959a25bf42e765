// Tournament files through the Setup page's form and back, against the real
// command bodies: load_config answers the file, the page's own mapping
// (form_roundtrip.mjs under node) applies and builds it, validate_config
// must not refuse the result as an invalid configuration, save_config
// writes it, and load_config of the saved file equals the original except
// where the form writes a value in its own terms.

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/config_files.hpp"
#include "commands/shell_bodies.hpp"
#include "json/reader.hpp"
#include "json/value.hpp"
#include "preferences/store.hpp"
#include "support/files.hpp"
#include "support/scratch_dir.hpp"

namespace vantorelle {
namespace {

namespace fs = std::filesystem;
using test_support::ScratchDir;

#ifdef VT_NODE_EXE
constexpr const char* kNode = VT_NODE_EXE;
#else
constexpr const char* kNode = "";
#endif

const fs::path kConfigFixtures = fs::path(VT_TESTDATA_DIR) / "config";
const fs::path kExamples = fs::path(VT_TESTDATA_DIR) / ".." / ".." / ".." / "examples";
const fs::path kRoundTrip = fs::path(VT_TESTDATA_DIR) / ".." / ".." / ".." / "vantorelle-gui" / "tests" / "frontend" /
                            "form_roundtrip.mjs";

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// The page's configuration for `config_json`, built by the page's modules.
std::string through_the_form(const fs::path& scratch, const std::string& config_json) {
    const fs::path in = scratch / "loaded.json";
    FILE* f = std::fopen(in.c_str(), "w");
    if (!f) return {};
    std::fputs(config_json.c_str(), f);
    std::fclose(f);
    const std::string command = quoted(kNode) + " " + quoted(kRoundTrip) + " " + quoted(in);
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return {};
    std::string out;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    EXPECT_EQ(pclose(pipe), 0) << command;
    return out;
}

// JSON Pointer paths where two values differ; null, {} and [] read as absent.
bool absent(const JsonValue* v) {
    return v == nullptr || v->is_null() || (v->is_object() && v->as_object().empty()) ||
           (v->is_array() && v->as_array().empty());
}

void differences(const JsonValue* a, const JsonValue* b, const std::string& path, std::set<std::string>& out) {
    if (absent(a) && absent(b)) return;
    if (a && b && a->is_object() && b->is_object()) {
        std::set<std::string> keys;
        for (const auto& [k, _] : a->as_object()) keys.insert(k);
        for (const auto& [k, _] : b->as_object()) keys.insert(k);
        for (const auto& k : keys) differences(a->find(k), b->find(k), path + "/" + k, out);
        return;
    }
    if (a && b && a->is_array() && b->is_array() && a->as_array().size() == b->as_array().size()) {
        for (std::size_t i = 0; i < a->as_array().size(); ++i) {
            differences(&a->as_array()[i], &b->as_array()[i], path + "/" + std::to_string(i), out);
        }
        return;
    }
    if (a && b && a->is_number() && b->is_number() && a->as_double() == b->as_double() &&
        !(a->is_integer() && b->is_integer() && !(*a == *b))) {
        return;
    }
    if (!a || !b || !(*a == *b)) out.insert(path);
}

struct Case {
    const char* name;
    fs::path file;
    // Where the form writes the file's value in its own terms.
    std::set<std::string> form_terms;
};

TEST(SetupFormRoundTrip, TournamentFilesSurviveTheFormAndTheBackEnd) {
    if (std::string(kNode).empty()) GTEST_SKIP() << "node is not installed";
    ScratchDir scratch{"vt-setup-roundtrip"};
    fs::create_directories(scratch.path() / "app");
    auto store = LifecycleStore::load(scratch.path() / "app", scratch.path() / "runs", {{}, [](std::string_view) {}});
    ASSERT_TRUE(store) << store.error();

    const std::vector<Case> cases = {
        // The form always writes an `each` with its restart policy, the
        // recommended tie-break policy as explicit criteria, and names the
        // outside pairing program only for a FIDE Dutch Swiss.
        {"demo", kExamples / "demo.toml", {"/each/restart", "/tie-breaks", "/dutch-backend"}},
        {"full",
         kConfigFixtures / "full.toml",
         {
             // An sprt table outside a two-engine match is dropped, with the warning.
             "/sprt",
             // Values the rules leave out: a start position beside an opening
             // file, a pairings file and bye points outside their formats.
             "/startpos", "/pairings-file", "/swiss-bye",
             // The outside pairing program is named only for a FIDE Dutch Swiss.
             "/dutch-backend",
             // Ponder false reads as Ponder clear, which writes nothing.
             "/each/ponder",
         }},
        {"every-key",
         kConfigFixtures / "every-key.toml",
         {
             // A human tournament writes no engines, `each`, openings or
             // resources, and forces its games, concurrency, pairing and variant.
             "/engine", "/each", "/openings", "/resources", "/concurrency", "/repeat", "/variant", "/games",
             // Left out by the rules for a FIDE Dutch Swiss without paired games.
             "/noswap", "/startpos", "/pairings-file", "/seeds", "/sprt",
             // FIDE Dutch from the form always uses the outside pairing program.
             "/dutch-backend",
             // Shared places carry no criteria.
             "/tie-breaks/criteria",
         }},
        {"human", kConfigFixtures / "human.toml", {"/tie-breaks", "/dutch-backend"}},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto original = load_config(**store, c.file.string());
        ASSERT_TRUE(original) << original.error();
        const std::string built_text = through_the_form(scratch.path(), *original);
        auto built = parse_json_value(built_text);
        ASSERT_TRUE(built) << built.error().what << "\n" << built_text;

        auto report = validate_config_body(*built);
        if (!report) EXPECT_NE(report.error().rfind("invalid configuration", 0), 0u) << report.error();

        const fs::path saved = scratch.path() / (std::string(c.name) + ".toml");
        auto written = save_config(**store, saved.string(), *built);
        ASSERT_TRUE(written) << written.error();
        auto again = load_config(**store, saved.string());
        ASSERT_TRUE(again) << again.error();

        auto before = parse_json_value(*original);
        auto after = parse_json_value(*again);
        ASSERT_TRUE(before && after);
        std::set<std::string> diff;
        differences(&*before, &*after, "", diff);
        std::set<std::string> unexpected;
        for (const auto& path : diff) {
            bool allowed = path == "/schema-version";
            for (const auto& term : c.form_terms) allowed = allowed || path == term || path.rfind(term + "/", 0) == 0;
            if (!allowed) unexpected.insert(path);
        }
        EXPECT_TRUE(unexpected.empty()) << [&] {
            std::string s;
            for (const auto& p : unexpected) s += p + "\n";
            return s + "built: " + built_text;
        }();
    }
}

}  // namespace
}  // namespace vantorelle
