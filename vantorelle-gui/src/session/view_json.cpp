/*
 * Writes the view's records as JSON in three forms, all driven by one key list per record. TextOut
 * with Put writes text in list order, SortedOut with PutSorted writes the spectators' text in key
 * order without the private parts, and ValueOut with Make builds a value tree. Records without a
 * list here use the one of the event records. A path that is not UTF-8 makes the strict forms fail
 * and is repaired in the lossy and public ones. A field added to a list appears in each form,
 * except that a snapshot key reaches spectators only through PUBLIC_SNAPSHOT_KEYS.
 */
#include "session/view_json.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

#include "config/enums.hpp"
#include "events/field_text.hpp"
#include "events/fields.hpp"
#include "events/text_form.hpp"
#include "util/text.hpp"

namespace vantorelle {
namespace {

using namespace event_fields;

// Kinds the event records do not have.
struct PathText {};  // a path held as std::string or std::filesystem::path
// Written as an array that keeps its zeros, so a reader can rely on five positions.
struct U64x5 {};     // std::array<std::uint64_t, 5>
// The member is optional but its field carries no mark: the kind itself settles the unset case, so
// the key is present with a number either way.
struct U32Or0 {};    // std::optional<std::uint32_t> written as 0 while unset

using field_text::IsOptional;

// ---- The key lists of the view's records ----

template <typename R>
struct ViewFields;

template <>
struct ViewFields<SeriesPoint> {
    using R = SeriesPoint;
    // The order here is the key order of the plain text form. The mark decides what an unset
    // optional does: kOmitted leaves the key out, kNull writes the key with null.
    static constexpr auto list = std::make_tuple(
        field<&R::side, Enum<Color>>("side"), field<&R::cp, I32, kOmitted>("cp"),
        field<&R::mate, I32, kOmitted>("mate"), field<&R::depth, U32, kOmitted>("depth"),
        field<&R::seldepth, U32, kOmitted>("seldepth"), field<&R::nodes, U64, kOmitted>("nodes"),
        field<&R::ms, U64>("ms"), field<&R::book, Bool>("book"));
};

template <>
struct ViewFields<PvLine> {
    using R = PvLine;
    static constexpr auto list = std::make_tuple(field<&R::tokens, List<Text>>("tokens"),
                                                 field<&R::fens, List<Text>>("fens"),
                                                 field<&R::ucis, List<Text>>("ucis"));
};

template <>
struct ViewFields<LiveGame> {
    using R = LiveGame;
    // Unset clocks, evaluations and lines stay visible as null, while an unset opening drops its
    // key. The kind Record<EvalInfo> matters beyond the format: the spectator form recognises by
    // it the two fields whose raw engine line it removes.
    static constexpr auto list = std::make_tuple(
        field<&R::game, U64>("game"), field<&R::round, U32>("round"), field<&R::pair, U64>("pair"),
        field<&R::white, Text>("white"), field<&R::black, Text>("black"),
        field<&R::opening, Text, kOmitted>("opening"), field<&R::fen, Text>("fen"), field<&R::ply, U32>("ply"),
        field<&R::turn, Enum<Color>>("turn"), field<&R::sans, List<Text>>("sans"),
        field<&R::series, List<Record<SeriesPoint>>>("series"), field<&R::last_move, Text, kNull>("last_move"),
        field<&R::white_clock_ms, U64, kNull>("white_clock_ms"),
        field<&R::black_clock_ms, U64, kNull>("black_clock_ms"),
        field<&R::white_eval, Record<EvalInfo>, kNull>("white_eval"),
        field<&R::black_eval, Record<EvalInfo>, kNull>("black_eval"),
        field<&R::white_pv, Record<PvLine>, kNull>("white_pv"),
        field<&R::black_pv, Record<PvLine>, kNull>("black_pv"), field<&R::chess960, Bool>("chess960"),
        field<&R::finished, Bool>("finished"), field<&R::result, Text, kNull>("result"),
        field<&R::reason, Text, kNull>("reason"));
};

template <>
struct ViewFields<CompletedGame> {
    using R = CompletedGame;
    static constexpr auto list = std::make_tuple(
        field<&R::game, U64>("game"), field<&R::round, U32>("round"), field<&R::white, Text>("white"),
        field<&R::black, Text>("black"), field<&R::result, Text>("result"), field<&R::reason, Text>("reason"),
        field<&R::plies, U32>("plies"), field<&R::opening, Text, kOmitted>("opening"));
};

template <>
struct ViewFields<ReviewPly> {
    using R = ReviewPly;
    static constexpr auto list = std::make_tuple(
        field<&R::san, Text>("san"), field<&R::uci, Text, kOmitted>("uci"), field<&R::fen, Text>("fen"),
        field<&R::side, Enum<Color>>("side"), field<&R::book, Bool>("book"), field<&R::cp, I32, kOmitted>("cp"),
        field<&R::mate, I32, kOmitted>("mate"), field<&R::depth, U32, kOmitted>("depth"),
        field<&R::ms, U64>("ms"));
};

template <>
struct ViewFields<RecentEvent> {
    using R = RecentEvent;
    static constexpr auto list = std::make_tuple(field<&R::seq, U64>("seq"), field<&R::t_ms, U64>("t_ms"),
                                                 field<&R::kind, Text>("kind"), field<&R::detail, Text>("detail"));
};

template <>
struct ViewFields<Incident> {
    using R = Incident;
    // The nested events are written through the RecentEvent list above, so a change there shows up
    // inside each incident as well.
    static constexpr auto list = std::make_tuple(
        field<&R::id, Text>("id"), field<&R::severity, Text>("severity"), field<&R::code, Text>("code"),
        field<&R::engine, Text, kNull>("engine"), field<&R::game, U64, kNull>("game"),
        field<&R::first_seen, I64>("first_seen"), field<&R::last_seen, I64>("last_seen"),
        field<&R::occurrence_count, U64>("occurrence_count"), field<&R::summary, Text>("summary"),
        field<&R::detail, Text>("detail"), field<&R::recovery_attempted, Bool>("recovery_attempted"),
        field<&R::recovery_result, Text, kNull>("recovery_result"),
        field<&R::tournament_continues, Bool>("tournament_continues"),
        field<&R::available_actions, List<Text>>("available_actions"),
        field<&R::recent_events, List<Record<RecentEvent>>>("recent_events"));
};

template <>
struct ViewFields<SprtStatus> {
    using R = SprtStatus;
    static constexpr auto list = std::make_tuple(field<&R::llr, F64>("llr"), field<&R::lower, F64>("lower"),
                                                 field<&R::upper, F64>("upper"), field<&R::games, U64>("games"));
};

template <>
struct ViewFields<MatchStats> {
    using R = MatchStats;
    static constexpr auto list = std::make_tuple(
        field<&R::score, F64>("score"), field<&R::elo, F64>("elo"), field<&R::elo_error, F64>("elo_error"),
        field<&R::los, F64>("los"), field<&R::nelo, F64>("nelo"), field<&R::draw_ratio, F64>("draw_ratio"),
        field<&R::pairs, U64>("pairs"), field<&R::paired, Bool>("paired"));
};

// The desk's records keep the hyphenated keys the front end reads.
template <>
struct ViewFields<HumanRound> {
    using R = HumanRound;
    // The pairing and result records have no list in this file; fields_of falls back to the event
    // records' own lists for them, so their keys are decided there.
    static constexpr auto list = std::make_tuple(
        field<&R::round, U32>("round"), field<&R::published, Bool>("published"),
        field<&R::pairings, List<Record<HumanPairingEvent>>>("pairings"),
        field<&R::pairing_bye, Text, kNull>("pairing-bye"),
        field<&R::results, List<Record<HumanResultEvent>>>("results"));
};

template <>
struct ViewFields<HumanStandingRow> {
    using R = HumanStandingRow;
    static constexpr auto list = std::make_tuple(
        field<&R::rank, U32>("rank"), field<&R::shared_rank, Bool>("shared-rank"), field<&R::id, Text>("id"),
        field<&R::name, Text>("name"), field<&R::tpn, U32>("tpn"), field<&R::points_half, I32>("points-half"),
        field<&R::availability, Enum<Availability>>("availability"),
        field<&R::tie_breaks, List<Record<TieBreakValue>>>("tie-breaks"));
};

template <>
struct ViewFields<PersistenceFailure> {
    using R = PersistenceFailure;
    // Two keys differ from their members: seq is written as "failed_seq" and last_durable as
    // "last_durable_seq". Renaming a member leaves the JSON unchanged, renaming a key does not.
    static constexpr auto list =
        std::make_tuple(field<&R::path, PathText>("path"), field<&R::seq, U64>("failed_seq"),
                        field<&R::last_durable, U64, kNull>("last_durable_seq"), field<&R::error, Text>("error"));
};

template <>
struct ViewFields<ArtifactPath> {
    using R = ArtifactPath;
    static constexpr auto list = std::make_tuple(field<&R::kind, Text>("kind"), field<&R::path, PathText>("path"));
};

template <>
struct ViewFields<CompletedGamesPage> {
    using R = CompletedGamesPage;
    static constexpr auto list = std::make_tuple(
        field<&R::items, List<Record<CompletedGame>>>("items"), field<&R::total, U64>("total"),
        field<&R::page, U64>("page"), field<&R::page_size, U64>("page_size"));
};

template <>
struct ViewFields<TextExcerpt> {
    using R = TextExcerpt;
    // The path is null when no transcript was found. When set, it can make the whole result fail,
    // which is why excerpts are written through put_result.
    static constexpr auto list = std::make_tuple(
        field<&R::available, Bool>("available"), field<&R::path, PathText, kNull>("path"),
        field<&R::text, Text>("text"), field<&R::truncated, Bool>("truncated"), field<&R::bytes, U64>("bytes"));
};

template <>
struct ViewFields<TournamentSnapshot> {
    using R = TournamentSnapshot;
    // Unset planned and queued games are null, whereas unset human rounds are 0. Three fields can
    // carry paths, directly or in nested records: persistence_failure, run_dir and artifact_paths.
    // One of them not being UTF-8 fails the strict text of the whole snapshot.
    static constexpr auto list = std::make_tuple(
        field<&R::running, Bool>("running"), field<&R::started, Bool>("started"),
        field<&R::finished, Bool>("finished"), field<&R::paused, Bool>("paused"),
        field<&R::stopping, Bool>("stopping"), field<&R::stop_cause, Text, kNull>("stop_cause"),
        field<&R::event_name, Text>("event_name"), field<&R::format, Text>("format"), field<&R::seed, U64>("seed"),
        field<&R::participants, List<Text>>("participants"), field<&R::human_mode, Bool>("human_mode"),
        field<&R::human_total_rounds, U32Or0>("human_total_rounds"),
        field<&R::human_round, Record<HumanRound>, kNull>("human_round"),
        field<&R::human_standings, List<Record<HumanStandingRow>>>("human_standings"),
        field<&R::planned_games, U64, kNull>("planned_games"), field<&R::completed, U64>("completed"),
        field<&R::active_elapsed_ms, U64>("active_elapsed_ms"),
        field<&R::paused_elapsed_ms, U64>("paused_elapsed_ms"), field<&R::active_games, U64>("active_games"),
        field<&R::queued_games, U64, kNull>("queued_games"),
        field<&R::configured_workers, U64>("configured_workers"),
        field<&R::games_per_hour, F64, kNull>("games_per_hour"), field<&R::eta_ms, U64, kNull>("eta_ms"),
        field<&R::throughput_state, Text>("throughput_state"), field<&R::warning_count, U64>("warning_count"),
        field<&R::critical_count, U64>("critical_count"),
        field<&R::incidents, List<Record<Incident>>>("incidents"),
        field<&R::standings, List<Record<StandingRow>>>("standings"),
        field<&R::crosstable, Record<Crosstable>>("crosstable"), field<&R::live, List<Record<LiveGame>>>("live"),
        field<&R::recent, List<Record<CompletedGame>>>("recent"),
        field<&R::sprt, Record<SprtStatus>, kNull>("sprt"), field<&R::pentanomial, U64x5>("pentanomial"),
        field<&R::wins, U64>("wins"), field<&R::losses, U64>("losses"), field<&R::draws, U64>("draws"),
        field<&R::stats, Record<MatchStats>, kNull>("stats"),
        field<&R::persistence_failure, Record<PersistenceFailure>, kNull>("persistence_failure"),
        field<&R::run_dir, PathText, kNull>("run_dir"),
        field<&R::artifact_paths, List<Record<ArtifactPath>>>("artifact_paths"),
        field<&R::errors, List<Text>>("errors"), field<&R::notes, List<Text>>("notes"));
};

// The general ViewFields is only declared, so a type without a specialisation makes this false
// instead of an error. A new specialisation has to stand above the first use of its type, because
// the answer must not change within the program.
template <typename R>
concept ViewRecord = requires { ViewFields<R>::list; };
// A core record: its keys are the event records' list and its text form is
// written by events/text_form.
template <typename R>
concept CoreRecord = !ViewRecord<R> && requires { event_fields::Fields<R>::list; };

// A list in this file wins over one from the event records. The result refers to a static
// constant, so it can be used while compiling, as SortedFields does.
template <typename R>
constexpr const auto& fields_of() {
    if constexpr (ViewRecord<R>) {
        return ViewFields<R>::list;
    } else {
        return event_fields::Fields<R>::list;
    }
}

// Returns a view into the argument, with no copy, so the path must outlive the result. The bytes
// are taken as stored, which is why their encoding is checked at each place of use.
template <typename T>
std::string_view path_bytes(const T& path) {
    if constexpr (std::is_same_v<T, std::filesystem::path>) {
        return path.native();
    } else {
        return path;
    }
}

// ---- The text form: straight into the buffer ----

struct TextOut {
    // Writers append at the end; text the caller already had in the buffer stays in front.
    std::string& out;
    // Raised by a path and read once the record is complete, so the writers in between need no
    // error result of their own.
    bool bad_path = false;
};

// Declared ahead because records and kinds call each other: a record writes its fields through
// Put, and Put writes a nested record through this.
template <typename R>
void put_record(TextOut& s, const R& record);

// Covers the scalar kinds. Paths, arrays, records and lists have specialisations below, which must
// be visible before a field of that kind is written.
template <typename Kind>
struct Put {
    template <typename V>
    static void put(TextOut& s, const V& v) { field_text::Scalar<Kind>::put(s.out, v); }
};
template <>
struct Put<PathText> {
    template <typename T>
    static void put(TextOut& s, const T& path) {
        const std::string_view bytes = path_bytes(path);
        // Goes on writing after a bad path instead of stopping; put_result later throws the text
        // away as a whole.
        if (!is_valid_utf8(bytes)) s.bad_path = true;
        json_append_string(s.out, bytes);
    }
};
template <>
struct Put<U64x5> {
    static void put(TextOut& s, const std::array<std::uint64_t, 5>& v) {
        s.out += '[';
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (i != 0) s.out += ',';
            json_append_u64(s.out, v[i]);
        }
        s.out += ']';
    }
};
template <>
struct Put<U32Or0> {
    static void put(TextOut& s, const std::optional<std::uint32_t>& v) { json_append_u64(s.out, v.value_or(0)); }
};
template <typename R>
struct Put<Record<R>> {
    static void put(TextOut& s, const R& v) {
        // Core records keep the text their own write_json gives, appended to the same buffer. Only
        // records listed in this file are walked field by field.
        if constexpr (CoreRecord<R>) {
            JsonTextWriter w(s.out);
            write_json(w, v);
        } else {
            put_record(s, v);
        }
    }
};
template <typename K>
struct Put<List<K>> {
    // Hands Put itself on as the element writer, so nested records and lists follow the rules of
    // this form down to the last level.
    template <typename T>
    static void put(TextOut& s, const std::vector<T>& items) { field_text::put_list<Put, K>(s, items); }
};

template <typename F, typename R>
void put_field(TextOut& s, const R& record, const F& f, bool& first) {
    // The general path treats an optional member according to its mark, and this kind has none.
    // Key and number are therefore written here directly, 0 included.
    if constexpr (std::is_same_v<typename F::kind, U32Or0>) {
        field_text::put_key(s.out, f.key, first);
        Put<U32Or0>::put(s, record.*(F::member));
    } else {
        field_text::put_field<Put>(s, record, f, first);
    }
}

template <typename R>
void put_record(TextOut& s, const R& record) {
    s.out += '{';
    bool first = true;
    // The comma fold runs from left to right, which is what puts the keys in list order. All
    // fields share one flag, so a field left out does not disturb the commas of those after it.
    std::apply([&](const auto&... f) { (put_field(s, record, f, first), ...); }, fields_of<R>());
    s.out += '}';
}

// Inside other JSON text: the writer places the separator, we the object.
template <typename R>
void put_embedded(JsonTextWriter& w, const R& record) {
    // The path flag is not read afterwards. That holds because none of the records embedded this
    // way has a PathText field; one with a path has to go through put_result.
    w.raw({});
    TextOut s{w.buffer()};
    put_record(s, record);
}

// A whole result that may carry a path; nothing stays in `out` on failure.
template <typename R>
JsonWrite put_result(std::string& out, const R& record) {
    // Remembers where this result begins, so a failure removes only its own text. With 10 bytes
    // already in the buffer, a bad path leaves exactly those 10.
    const std::size_t start = out.size();
    TextOut s{out};
    put_record(s, record);
    if (s.bad_path) {
        out.resize(start);
        return std::unexpected(std::string(kJsonPathNotUtf8));
    }
    return {};
}

// ---- The spectator copy, written straight as text ----
//
// Byte for byte what printing the filtered value form gives (keys in
// ascending byte order at every level, paths made valid), without building
// the tree: the copy is made on every feed tick.

struct SortedOut {
    // There is no path flag as in TextOut: bad paths are repaired while writing, so this form has
    // no failure to report.
    std::string& out;
};

template <typename R>
void put_sorted(SortedOut& s, const R& record);

// Kept apart from Put although scalars come out the same: a list or record handed to Put would
// write its nested records in list order and break the sorting further down.
template <typename Kind>
struct PutSorted {
    template <typename V>
    static void put(SortedOut& s, const V& v) { field_text::Scalar<Kind>::put(s.out, v); }
};
template <>
struct PutSorted<PathText> {
    template <typename T>
    static void put(SortedOut& s, const T& path) {
        const std::string_view bytes = path_bytes(path);
        // The repair makes a copy, so it is done only for bytes that need it.
        if (is_valid_utf8(bytes)) {
            json_append_string(s.out, bytes);
        } else {
            json_append_string(s.out, lossy_utf8(bytes));
        }
    }
};
template <>
struct PutSorted<U64x5> {
    // Borrows the plain writer, since an array of numbers has no keys to sort. The temporary
    // TextOut shares the buffer, and its flag cannot be raised by numbers.
    static void put(SortedOut& s, const std::array<std::uint64_t, 5>& v) {
        TextOut t{s.out};
        Put<U64x5>::put(t, v);
    }
};
template <>
struct PutSorted<U32Or0> {
    static void put(SortedOut& s, const std::optional<std::uint32_t>& v) { json_append_u64(s.out, v.value_or(0)); }
};
template <typename R>
struct PutSorted<Record<R>> {
    // Core records come here too, unlike in Put: their own write_json settles its key order
    // itself, so their list is sorted and walked instead.
    static void put(SortedOut& s, const R& v) { put_sorted(s, v); }
};
template <typename K>
struct PutSorted<List<K>> {
    template <typename T>
    static void put(SortedOut& s, const std::vector<T>& items) { field_text::put_list<PutSorted, K>(s, items); }
};

// Concerns the snapshot's own keys only. Keys of nested records are not looked up, so everything
// inside a public key is published unless it is removed separately.
constexpr bool is_public_key(std::string_view key) {
    return std::ranges::find(PUBLIC_SNAPSHOT_KEYS, key) != PUBLIC_SNAPSHOT_KEYS.end();
}

template <typename R, typename F>
void put_sorted_field(SortedOut& s, const R& record, const F& f, bool& first) {
    using Kind = typename F::kind;
    if constexpr (std::is_same_v<R, TournamentSnapshot>) {
        // Returns before a key is written and leaves the flag alone, so a private first field
        // causes no stray comma.
        if (!is_public_key(f.key)) return;
    }
    if constexpr (std::is_same_v<R, LiveGame> && std::is_same_v<Kind, Record<EvalInfo>>) {
        // The engines' raw lines stay private; the display lines are public.
        const std::optional<EvalInfo>& eval = record.*(F::member);
        // An evaluation without a raw line needs no copy and takes the ordinary path below.
        if (eval && eval->pv) {
            // Filled by position, so the values must follow the order in which EvalInfo declares
            // its members. The raw line is left unset, and the copy is then written like any other
            // record.
            const EvalInfo bare{eval->score_cp, eval->mate, eval->depth, eval->seldepth, eval->nodes, eval->time_ms,
                                std::nullopt};
            field_text::put_key(s.out, f.key, first);
            put_sorted(s, bare);
            return;
        }
    }
    if constexpr (std::is_same_v<Kind, U32Or0>) {
        field_text::put_key(s.out, f.key, first);
        PutSorted<U32Or0>::put(s, record.*(F::member));
    } else {
        field_text::put_field<PutSorted>(s, record, f, first);
    }
}

// A record's field writers in ascending byte order of their keys.
template <typename R>
struct SortedFields {
    using Writer = void (*)(SortedOut&, const R&, bool&);
    // Fields have different types and cannot share an array. Each is reduced to its key and a
    // function with one common signature, which makes them sortable.
    struct Entry {
        std::string_view key;
        Writer write;
    };
    // The index is the field's place in the unsorted list. It is fixed in the function itself, so
    // the entry still writes the right field after being moved.
    template <std::size_t I>
    static void write(SortedOut& s, const R& record, bool& first) {
        put_sorted_field(s, record, std::get<I>(fields_of<R>()), first);
    }
    template <std::size_t... I>
    static constexpr auto make(std::index_sequence<I...>) {
        std::array<Entry, sizeof...(I)> entries{Entry{std::get<I>(fields_of<R>()).key, &write<I>}...};
        // Compares bytes, and a shorter key comes before a longer one that starts with it: items,
        // total, page, page_size becomes items, page, page_size, total.
        std::ranges::sort(entries, {}, &Entry::key);
        return entries;
    }
    // Sorted once while compiling, so a feed tick pays nothing for the order.
    static constexpr auto order =
        make(std::make_index_sequence<std::tuple_size_v<std::remove_cvref_t<decltype(fields_of<R>())>>>());
};

template <typename R>
void put_sorted(SortedOut& s, const R& record) {
    s.out += '{';
    bool first = true;
    // Walks the sorted table instead of the list. Entries may write nothing, which is why the
    // comma flag lives here and not in the table.
    for (const auto& entry : SortedFields<R>::order) entry.write(s, record, first);
    s.out += '}';
}

// ---- The value form ----

struct ValueOut {
    bool lossy_paths = false;  // write U+FFFD instead of failing
    // Stays false while lossy_paths is set. Otherwise it reports the failure once the object has
    // been filled.
    bool bad_path = false;
};

template <typename R>
void fill_object(ValueOut& s, JsonObject& o, const R& record);

// Has no general body, in contrast to Put: a kind without a specialisation does not compile in the
// value form, so a new kind needs one here as well.
template <typename Kind>
struct Make;

template <>
struct Make<U32> {
    static JsonValue make(ValueOut&, std::uint32_t v) { return JsonValue(v); }
};
template <>
struct Make<U64> {
    static JsonValue make(ValueOut&, std::uint64_t v) { return JsonValue(v); }
};
template <>
struct Make<Usize> {
    static JsonValue make(ValueOut&, std::uint64_t v) { return JsonValue(v); }
};
template <>
struct Make<I32> {
    static JsonValue make(ValueOut&, std::int32_t v) { return JsonValue(v); }
};
template <>
struct Make<I64> {
    static JsonValue make(ValueOut&, std::int64_t v) { return JsonValue(v); }
};
template <>
struct Make<F64> {
    static JsonValue make(ValueOut&, double v) { return json_double_value(v); }
};
template <>
struct Make<Text> {
    static JsonValue make(ValueOut&, const std::string& v) { return JsonValue(v); }
};
template <>
struct Make<Bool> {
    static JsonValue make(ValueOut&, bool v) { return JsonValue(v); }
};
template <typename E>
struct Make<Enum<E>> {
    static JsonValue make(ValueOut&, E v) { return JsonValue(std::string_view(to_word(v))); }
};
template <>
struct Make<PathText> {
    template <typename T>
    static JsonValue make(ValueOut& s, const T& path) {
        const std::string_view bytes = path_bytes(path);
        if (is_valid_utf8(bytes)) return JsonValue(bytes);
        // The repaired text goes into the tree either way; the flag alone tells a strict caller to
        // refuse it.
        if (!s.lossy_paths) s.bad_path = true;
        return JsonValue(lossy_utf8(bytes));
    }
};
template <>
struct Make<U64x5> {
    static JsonValue make(ValueOut&, const std::array<std::uint64_t, 5>& v) {
        JsonArray a;
        a.reserve(v.size());
        for (const std::uint64_t n : v) a.emplace_back(n);
        return JsonValue(std::move(a));
    }
};
template <>
struct Make<U32Or0> {
    static JsonValue make(ValueOut&, const std::optional<std::uint32_t>& v) { return JsonValue(v.value_or(0)); }
};
template <typename R>
struct Make<Record<R>> {
    static JsonValue make(ValueOut& s, const R& v) {
        JsonObject o;
        // The nested object shares the state of the outer one, so a bad path in an artifact or a
        // persistence failure is still seen at the top.
        fill_object(s, o, v);
        return JsonValue(std::move(o));
    }
};
template <typename K>
struct Make<List<K>> {
    template <typename T>
    static JsonValue make(ValueOut& s, const std::vector<T>& items) {
        // An empty list becomes an empty array and keeps its key, unless the field's mark says to
        // leave it out.
        JsonArray a;
        a.reserve(items.size());
        for (const T& item : items) a.push_back(Make<K>::make(s, item));
        return JsonValue(std::move(a));
    }
};

template <typename F, typename R>
void make_field(ValueOut& s, JsonObject& o, const R& record, const F& f) {
    using Kind = typename F::kind;
    const auto& v = record.*(F::member);
    if constexpr (std::is_same_v<Kind, U32Or0>) {
        o.insert(std::string(f.key), Make<Kind>::make(s, v));
    } else if constexpr (F::mark == Mark::Omitted || F::mark == Mark::Null) {
        // An unset SeriesPoint::cp adds no key at all, while an unset LiveGame::last_move adds
        // "last_move" with an empty value. Both marks need the test before the value is taken out
        // of the optional.
        if (!v) {
            if constexpr (F::mark == Mark::Null) o.insert(std::string(f.key), JsonValue());
            return;
        }
        o.insert(std::string(f.key), Make<Kind>::make(s, *v));
    } else if constexpr (F::mark == Mark::OnlyWhenTrue) {
        // This mark and the next do not occur in the lists of this file. They are handled for the
        // core records, whose lists pass through here too.
        if (v) o.insert(std::string(f.key), JsonValue(true));
    } else if constexpr (F::mark == Mark::OmittedWhenEmpty) {
        if (!v.empty()) o.insert(std::string(f.key), Make<Kind>::make(s, v));
    } else {
        o.insert(std::string(f.key), Make<Kind>::make(s, v));
    }
}

template <typename R>
void fill_object(ValueOut& s, JsonObject& o, const R& record) {
    // Adds to the object it is given, so keys placed there by a caller beforehand remain unless a
    // field has the same name.
    std::apply([&](const auto&... f) { (make_field(s, o, record, f), ...); }, fields_of<R>());
}

template <typename R>
JsonWrite fill_strict(JsonObject& o, const R& record) {
    ValueOut s;
    fill_object(s, o, record);
    // The object has already been filled at this point and is not emptied again, unlike the text
    // in put_result; after a failure the caller must not use it.
    if (s.bad_path) return std::unexpected(std::string(kJsonPathNotUtf8));
    return {};
}

}  // namespace

// ---- The snapshot ----

JsonWrite write_snapshot_json(std::string& out, const TournamentSnapshot& snapshot) {
    return put_result(out, snapshot);
}

std::expected<std::string, std::string> snapshot_json_text(const TournamentSnapshot& snapshot) {
    std::string out;
    // Only a starting size that saves early regrowth; the text may become longer.
    out.reserve(4096);
    if (auto ok = write_snapshot_json(out, snapshot); !ok) return std::unexpected(std::move(ok.error()));
    return out;
}

JsonValue snapshot_json_value(const TournamentSnapshot& snapshot) {
    // With lossy paths the flag is never raised, so there is no failure to check and the value can
    // be returned directly.
    ValueOut s{.lossy_paths = true};
    JsonObject o;
    fill_object(s, o, snapshot);
    return JsonValue(std::move(o));
}

void filter_public_snapshot(JsonValue& snapshot_value) {
    if (!snapshot_value.is_object()) return;
    JsonObject& o = snapshot_value.as_object();
    // Keys are collected as copies and erased after the loop, since erasing during the walk would
    // disturb the iteration and the keys it refers to.
    std::vector<std::string> dropped;
    for (const auto& [key, value] : o) {
        if (std::ranges::find(PUBLIC_SNAPSHOT_KEYS, std::string_view(key)) == PUBLIC_SNAPSHOT_KEYS.end()) {
            dropped.push_back(key);
        }
    }
    for (const std::string& key : dropped) o.erase(key);
    // Looked up after the first pass, so nothing is left to do if that pass removed it.
    JsonValue* live = o.find("live");
    if (live == nullptr || !live->is_array()) return;
    for (JsonValue& game : live->as_array()) {
        if (!game.is_object()) continue;
        for (const std::string_view side : {std::string_view("white_eval"), std::string_view("black_eval")}) {
            JsonValue* eval = game.as_object().find(side);
            // A missing side is null and not an object, so it is passed over. put_sorted_field
            // removes the same line from the text form; a change to one has to be made in the
            // other.
            if (eval != nullptr && eval->is_object()) eval->as_object().erase("pv");
        }
    }
}

void write_public_snapshot_json(std::string& out, const TournamentSnapshot& snapshot) {
    // Filters while writing and builds no tree. The buffer is appended to, so a caller that reuses
    // it must clear it first.
    SortedOut s{out};
    put_sorted(s, snapshot);
}

std::string public_snapshot_text(const TournamentSnapshot& snapshot) {
    std::string out;
    write_public_snapshot_json(out, snapshot);
    return out;
}

JsonValue public_snapshot_value(const TournamentSnapshot& snapshot) {
    // Takes the long way through the full tree and removes parts afterwards. Its printed form is
    // the measure for write_public_snapshot_json, so both must hide the same things.
    JsonValue v = snapshot_json_value(snapshot);
    filter_public_snapshot(v);
    return v;
}

// ---- Command results ----

std::string completed_games_page_json_text(const CompletedGamesPage& page) {
    std::string out;
    TextOut s{out};
    // Neither the page nor its games have a path field, so the flag is not checked and plain text
    // can be returned instead of a result that may fail.
    put_record(s, page);
    return out;
}

// Goes through put_result because of the path: on failure the caller's buffer is back at its old
// length.
JsonWrite write_text_excerpt_json(std::string& out, const TextExcerpt& excerpt) { return put_result(out, excerpt); }

std::expected<std::string, std::string> text_excerpt_json_text(const TextExcerpt& excerpt) {
    std::string out;
    if (auto ok = write_text_excerpt_json(out, excerpt); !ok) return std::unexpected(std::move(ok.error()));
    return out;
}

std::string human_round_json_text(const HumanRound& round) {
    std::string out;
    TextOut s{out};
    // As with the games page, a round has no path that could fail.
    put_record(s, round);
    return out;
}

// ---- Text forms inside other results ----

void write_json(JsonTextWriter& w, const SeriesPoint& record) { put_embedded(w, record); }
// These overloads let a record stand as a value inside JSON that a JsonTextWriter has already
// begun, under the same name the core records use.
void write_json(JsonTextWriter& w, const PvLine& record) { put_embedded(w, record); }
void write_json(JsonTextWriter& w, const LiveGame& record) { put_embedded(w, record); }
void write_json(JsonTextWriter& w, const CompletedGame& record) { put_embedded(w, record); }
void write_json(JsonTextWriter& w, const ReviewPly& record) { put_embedded(w, record); }
void write_json(JsonTextWriter& w, const RecentEvent& record) { put_embedded(w, record); }
void write_json(JsonTextWriter& w, const Incident& record) { put_embedded(w, record); }
void write_json(JsonTextWriter& w, const SprtStatus& record) { put_embedded(w, record); }
void write_json(JsonTextWriter& w, const MatchStats& record) { put_embedded(w, record); }
void write_json(JsonTextWriter& w, const HumanRound& record) { put_embedded(w, record); }
void write_json(JsonTextWriter& w, const HumanStandingRow& record) { put_embedded(w, record); }
void write_json(JsonTextWriter& w, const CompletedGamesPage& record) { put_embedded(w, record); }

// ---- Value forms ----

JsonWrite write_json_value(JsonObject& o, const PersistenceFailure& record) { return fill_strict(o, record); }
// Besides PersistenceFailure this is the only record in this group with a PathText field, so the
// error result matters for these two; the others share the signature and succeed.
JsonWrite write_json_value(JsonObject& o, const ArtifactPath& record) { return fill_strict(o, record); }
// Core records get their value form here from the event records' key lists, although their text
// form is written elsewhere.
JsonWrite write_json_value(JsonObject& o, const EvalInfo& record) { return fill_strict(o, record); }
JsonWrite write_json_value(JsonObject& o, const StandingRow& record) { return fill_strict(o, record); }
JsonWrite write_json_value(JsonObject& o, const TieBreakValue& record) { return fill_strict(o, record); }
JsonWrite write_json_value(JsonObject& o, const Crosstable& record) { return fill_strict(o, record); }
JsonWrite write_json_value(JsonObject& o, const CrosstableCell& record) { return fill_strict(o, record); }
JsonWrite write_json_value(JsonObject& o, const HumanPairingEvent& record) { return fill_strict(o, record); }
JsonWrite write_json_value(JsonObject& o, const HumanResultEvent& record) { return fill_strict(o, record); }
JsonWrite write_json_value(JsonObject& o, const SeriesPoint& record) { return fill_strict(o, record); }
JsonWrite write_json_value(JsonObject& o, const PvLine& record) { return fill_strict(o, record); }
JsonWrite write_json_value(JsonObject& o, const LiveGame& record) { return fill_strict(o, record); }
JsonWrite write_json_value(JsonObject& o, const CompletedGame& record) { return fill_strict(o, record); }
JsonWrite write_json_value(JsonObject& o, const ReviewPly& record) { return fill_strict(o, record); }
JsonWrite write_json_value(JsonObject& o, const RecentEvent& record) { return fill_strict(o, record); }
JsonWrite write_json_value(JsonObject& o, const Incident& record) { return fill_strict(o, record); }
JsonWrite write_json_value(JsonObject& o, const SprtStatus& record) { return fill_strict(o, record); }
JsonWrite write_json_value(JsonObject& o, const MatchStats& record) { return fill_strict(o, record); }
JsonWrite write_json_value(JsonObject& o, const HumanRound& record) { return fill_strict(o, record); }
JsonWrite write_json_value(JsonObject& o, const HumanStandingRow& record) { return fill_strict(o, record); }

}  // namespace vantorelle
