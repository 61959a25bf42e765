// The public TOML conformance corpus, run through the toml-decode program:
// every valid document decodes to exactly its typed JSON twin, every invalid
// one is refused with the located error layout.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "json/reader.hpp"
#include "json/value.hpp"
#include "support/files.hpp"

// Runs the decoder as a child process once for each listed document and judges it by its exit
// status, standard output and standard error. Worker threads share the list through an atomic
// index. For a valid document the decoder's JSON and the expected JSON are both parsed and walked
// together until the first difference. The checking functions return a text that says what went
// wrong, and an empty text means success. The second test feeds hand-made pairs to the comparison
// alone, with no process involved.
extern char** environ;

namespace vantorelle {
namespace {

using test_support::read_file;
// Ends in a slash because the names from the corpus list are appended to it directly.
const std::string kCorpus = std::string(VT_SHARED_TESTDATA) + "/toml-test/";
const std::string kDecoder = std::string(VT_TOOLS_BIN_DIR) + "/toml-decode/toml-decode";

// Documents that plain TOML refuses but this reader accepts on purpose:
// integer literals beyond signed 64 bits are read and classified up to 128
// bits. The current corpus lists no such document, so the list is empty;
// add a file here (with the reason) when the corpus gains one.
const std::set<std::string> kAcceptedOnPurpose = {};

struct Run {
    // Stays -1 when no process was started; otherwise the exit code, or 128 plus the signal number
    // for a killed decoder.
    int status = -1;
    std::string out;
    std::string err;
};

// Returns only once every copy of the pipe's write end is closed, or when a read fails.
std::string drain(int fd) {
    std::string data;
    char buf[8192];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) data.append(buf, static_cast<std::size_t>(n));
    return data;
}

// Runs the decoder with the file on standard input.
Run decode(const std::string& input_path) {
    Run r;
    int out[2], err[2];
    // Close-on-exec matters because several workers spawn at once: a decoder started by another
    // thread would otherwise inherit this write end, and drain would have to wait for that process
    // too.
    if (pipe2(out, O_CLOEXEC) != 0) return r;
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return r;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, input_path.c_str(), O_RDONLY, 0);
    // The copies made on descriptors 1 and 2 do not carry the close-on-exec flag, so they survive
    // into the decoder while the pipe's own descriptors are closed there.
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    char* argv[] = {const_cast<char*>(kDecoder.c_str()), nullptr};
    pid_t pid;
    int rc = posix_spawn(&pid, kDecoder.c_str(), &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    // The parent's write ends must go before draining, or the reads below would never see the end
    // of the data.
    close(out[1]);
    close(err[1]);
    if (rc == 0) {
        // The decoder writes to one stream only, so reading them in turn cannot block.
        r.out = drain(out[0]);
        r.err = drain(err[0]);
        int st = 0;
        // Waiting comes after draining, since a decoder with more output than the pipe holds
        // cannot exit until someone reads it.
        waitpid(pid, &st, 0);
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    close(out[0]);
    close(err[0]);
    return r;
}

std::optional<double> float_of(std::string s) {
    // strtod would stop at an underscore, so "1_000.5" becomes "1000.5" first.
    std::erase(s, '_');
    std::string body = s;
    bool neg = false;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
        neg = body[0] == '-';
        body.erase(0, 1);
    }
    // The sign is kept for infinity but dropped for NaN, so "-nan" and "nan" give the same result.
    if (body == "inf") return neg ? -INFINITY : INFINITY;
    if (body == "nan") return NAN;
    char* end = nullptr;
    // Parses the text with its sign still on, so "-0.0" yields a negative zero that the comparison
    // can tell from "0.0".
    double d = std::strtod(s.c_str(), &end);
    // Refuses a text with no number in it as well as one with anything left over after the number.
    if (end == s.c_str() || *end != '\0') return std::nullopt;
    return d;
}

// Date-time texts compared in one spelling: upper-case letters, "T" between
// date and time, no trailing zeros in the fraction, "Z" for a zero offset.
std::string normal_datetime(std::string s) {
    // Upper-casing comes first so that a lower-case "z" or "t" already has its final form for the
    // steps below.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // A date such as "1987-07-05" takes ten characters, which puts the separator at index 10.
    if (s.size() > 10 && s[10] == ' ') s[10] = 'T';
    for (const char* zero : {"+00:00", "-00:00"}) {
        if (s.size() >= 6 && s.ends_with(zero)) s.replace(s.size() - 6, 6, "Z");
    }
    auto dot = s.find('.');
    if (dot != std::string::npos) {
        // The fraction ends at the first non-digit, such as "Z" or an offset sign, or at the end
        // of a local time.
        auto end = s.find_first_not_of("0123456789", dot + 1);
        if (end == std::string::npos) end = s.size();
        auto last = end;
        while (last > dot + 1 && s[last - 1] == '0') --last;
        // For ".600Z" only "00" is erased, leaving ".6Z"; for ".000Z" no digit remains, so the dot
        // goes too and "Z" is left.
        std::size_t from = last == dot + 1 ? dot : last;
        s.erase(from, end - from);
    }
    return s;
}

using json = JsonValue;

// A typed leaf has exactly the members "type" and "value", both strings. A real table with those
// two keys holds objects under them, so it is not mistaken for a leaf.
bool is_scalar(const json& j) {
    return j.is_object() && j.as_object().size() == 2 && j.find("type") && j.find("value") &&
           j.find("type")->is_string() && j.find("value")->is_string();
}

// The key must exist and hold a string; callers check is_scalar first.
std::string field(const json& j, std::string_view key) { return j.find(key)->as_string(); }
std::size_t size_of(const json& j) { return j.is_array() ? j.as_array().size() : j.as_object().size(); }

// Empty when equal, else where and how they differ.
std::string compare(const json& want, const json& got, const std::string& at) {
    // Leaves are tested before tables because a leaf is itself a JSON object.
    if (is_scalar(want)) {
        if (!is_scalar(got)) return at + ": expected a " + field(want, "type") + ", got " + to_json_text(got);
        const std::string type = field(want, "type"), w = field(want, "value");
        const std::string gtype = field(got, "type"), g = field(got, "value");
        if (type != gtype) return at + ": type " + gtype + " instead of " + type;
        bool same;
        if (type == "float") {
            // A text that is not a float on either side counts as a difference. NaN never equals
            // itself, so it needs its own test, and signbit separates -0.0 from 0.0, which ==
            // treats as equal.
            auto a = float_of(w), b = float_of(g);
            same = a && b &&
                   ((std::isnan(*a) && std::isnan(*b)) || (*a == *b && std::signbit(*a) == std::signbit(*b)));
        } else if (type == "integer") {
            // Only the expected text may carry a plus sign: "+99" matches "99", but a plus in the
            // decoder's output is a difference.
            same = (w.starts_with('+') ? w.substr(1) : w) == g;
        } else if (type.starts_with("date") || type.starts_with("time")) {
            same = normal_datetime(w) == normal_datetime(g);
        } else {
            same = w == g;
        }
        return same ? "" : at + ": " + g + " instead of " + w;
    }
    if (want.is_object()) {
        if (!got.is_object() || is_scalar(got)) return at + ": expected a table, got " + to_json_text(got);
        // With equal counts, finding each wanted key below also rules out extra ones, as long as
        // no object holds a key twice. Key order plays no part.
        if (size_of(want) != size_of(got)) return at + ": " + std::to_string(size_of(got)) + " keys instead of " + std::to_string(size_of(want));
        for (const auto& [key, value] : want.as_object()) {
            if (!got.find(key)) return at + ": key '" + key + "' missing";
            // The path grows on the way down, so a difference deep inside is reported as, say,
            // ".a.b[2]".
            auto d = compare(value, *got.find(key), at + "." + key);
            if (!d.empty()) return d;
        }
        return "";
    }
    if (want.is_array()) {
        if (!got.is_array() || size_of(got) != size_of(want)) return at + ": expected an array of " + std::to_string(size_of(want));
        for (std::size_t i = 0; i < size_of(want); ++i) {
            auto d = compare(want.as_array()[i], got.as_array()[i], at + "[" + std::to_string(i) + "]");
            if (!d.empty()) return d;
        }
        return "";
    }
    return at + ": unexpected expectation " + to_json_text(want);
}

// An unreadable list gives an empty result, which the size check in the test turns into a failure.
std::vector<std::string> corpus_documents() {
    std::vector<std::string> files;
    std::istringstream list(read_file(kCorpus + "files-toml-1.1.0"));
    for (std::string line; std::getline(list, line);) {
        if (line.ends_with(".toml")) files.push_back(line);
    }
    return files;
}

// What went wrong with one document; empty when it conforms.
std::string check_document(const std::string& name) {
    const Run r = decode(kCorpus + name);
    // Status 0 means accepted and 1 refused; anything else, including -1 for a failed start, says
    // nothing about the document and is reported as a decoder problem.
    if (r.status != 0 && r.status != 1) return name + ": decoder ended with status " + std::to_string(r.status) + "\n" + r.err;
    const bool accepted = r.status == 0;
    if (name.starts_with("invalid/")) {
        const bool on_purpose = kAcceptedOnPurpose.contains(name);
        if (accepted && !on_purpose) return name + ": accepted";
        if (!accepted && on_purpose) return name + ": listed as accepted on purpose but refused";
        if (!accepted && !r.err.starts_with("TOML parse error at line ")) return name + ": error layout: " + r.err;
        return "";
    }
    if (!accepted) return name + ": refused:\n" + r.err;
    // Cuts the five characters of ".toml", which corpus_documents guarantees: "valid/a.toml" leads
    // to "valid/a.json".
    auto want = parse_json_value(read_file(kCorpus + name.substr(0, name.size() - 5) + ".json"));
    auto got = parse_json_value(r.out);
    if (!want) return name + ": unreadable expectation";
    if (!got) return name + ": decoder output is not JSON";
    auto d = compare(*want, *got, "");
    // The difference begins with its path or a colon, so it joins the name without a separator.
    return d.empty() ? "" : name + d;
}

TEST(TomlCorpusTest, EveryListedDocumentConforms) {
    ASSERT_EQ(access(kDecoder.c_str(), X_OK), 0) << "decoder not built: " << kDecoder;
    const auto files = corpus_documents();
    // Without a lower bound, a missing or truncated list would let the test pass with little or
    // nothing checked.
    ASSERT_GT(files.size(), 600u);

    std::atomic<std::size_t> next{0};
    std::mutex mu;
    std::vector<std::string> problems;
    std::size_t valid = 0, invalid = 0;
    for (const auto& f : files) (f.starts_with("valid/") ? valid : invalid)++;
    auto worker = [&] {
        // Each index goes to exactly one worker, and a worker stops when it draws one past the
        // end.
        for (std::size_t i; (i = next++) < files.size();) {
            auto p = check_document(files[i]);
            if (!p.empty()) {
                std::lock_guard lock(mu);
                problems.push_back(std::move(p));
            }
        }
    };
    std::vector<std::thread> pool;
    // hardware_concurrency may return 0 when the count is unknown; the clamp then gives 2 threads,
    // and a 16-thread machine gets 8.
    const unsigned n = std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
    for (unsigned i = 0; i < n; ++i) pool.emplace_back(worker);
    // After the joins no worker is left, so the problems can be read without the lock.
    for (auto& t : pool) t.join();

    // Workers finish in varying order; sorting makes the report the same from run to run.
    std::sort(problems.begin(), problems.end());
    EXPECT_TRUE(problems.empty()) << problems.size() << " of " << files.size() << " documents (" << valid
                                  << " valid, " << invalid << " invalid) do not conform; first:\n"
                                  << (problems.empty() ? "" : problems.front());
    for (std::size_t i = 0; i < std::min<std::size_t>(problems.size(), 20); ++i) ADD_FAILURE() << problems[i];
}

// The comparison itself must see the differences it exists for.
TEST(TomlCorpusTest, ComparisonNoticesDifferences) {
    const auto obj = [](std::initializer_list<std::pair<const char*, json>> members) {
        JsonObject o;
        for (const auto& [k, v] : members) o.insert(k, v);
        return json(std::move(o));
    };
    // Builds one typed leaf in the shape is_scalar recognises.
    auto s = [&](const char* type, const char* value) { return obj({{"type", json(type)}, {"value", json(value)}}); };
    struct Case {
        json want, got;
        bool same;
    };
    // The pairs cover both directions: spellings that must count as equal, and near misses that
    // must not. The last one is a table whose own keys are "type" and "value", which has to be
    // walked as a table.
    const Case cases[] = {
        {s("integer", "42"), s("integer", "42"), true},
        {s("integer", "42"), s("float", "42.0"), false},
        {s("float", "0.1"), s("float", "0.10000000000000001"), true},
        {s("float", "-0.0"), s("float", "0.0"), false},
        {s("float", "nan"), s("float", "-nan"), true},
        {s("float", "+inf"), s("float", "inf"), true},
        {s("datetime", "1987-07-05T17:45:56.600Z"), s("datetime", "1987-07-05T17:45:56.6Z"), true},
        {s("datetime", "1987-07-05 17:45:56z"), s("datetime", "1987-07-05T17:45:56Z"), true},
        {s("datetime", "1987-07-05T17:45:56.6Z"), s("datetime", "1987-07-05T17:45:56Z"), false},
        {s("time-local", "07:32:00"), s("datetime-local", "07:32:00"), false},
        {obj({{"a", s("string", "x")}}), obj({{"a", s("string", "x")}, {"b", s("string", "y")}}), false},
        {json(JsonArray{s("bool", "true")}), json::array(), false},
        {obj({{"type", s("string", "t")}, {"value", s("string", "v")}}),
         obj({{"type", s("string", "t")}, {"value", s("string", "v")}}), true},
    };
    for (const auto& c : cases) EXPECT_EQ(compare(c.want, c.got, "").empty(), c.same) << to_json_text(c.want) << " vs " << to_json_text(c.got);
}

}  // namespace
}  // namespace vantorelle
