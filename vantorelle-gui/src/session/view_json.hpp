#pragma once
// The live view and the session's command results as JSON, in two forms
// with the same keys and absence rules:
//  - the text form, written key by key into one growing buffer (the
//    snapshot the window polls every 400 ms, the command results);
//  - the value form, a JsonValue tree whose objects keep their keys in
//    byte order, which the spectator copy filters before it is sent.
//
// Each record's keys are listed once (view_json.cpp) and both forms walk
// that list. The core records nested here (EvalInfo, StandingRow,
// Crosstable, the desk's pairings and results) are written by their own
// writers (events/text_form.hpp); only their value forms live here.
//
// Paths: the text form refuses one that is not UTF-8 with "path contains
// invalid UTF-8 characters" and leaves nothing of the record in the buffer.
// The snapshot's value form never fails: it writes such a path with U+FFFD
// (the spectator filter drops every path anyway), so spectators never get an
// empty view without a word.

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "desk/human_tournament.hpp"
#include "events/log_writer.hpp"
#include "json/fields.hpp"
#include "json/text.hpp"
#include "json/value.hpp"
#include "runner/preflight.hpp"
#include "session/records.hpp"
#include "session/session_state.hpp"
#include "standings/standings.hpp"

namespace vantorelle {

// ---- The snapshot ----

// Appends the snapshot's text form to `out`. On failure (a path that is not
// UTF-8) `out` is left as it was and the error is the path text.
JsonWrite write_snapshot_json(std::string& out, const TournamentSnapshot& snapshot);
std::expected<std::string, std::string> snapshot_json_text(const TournamentSnapshot& snapshot);

// The snapshot's value form: every object's keys in byte order. Never fails.
JsonValue snapshot_json_value(const TournamentSnapshot& snapshot);

// The top-level keys a spectator receives, in this order.
inline constexpr std::array<std::string_view, 35> PUBLIC_SNAPSHOT_KEYS = {
    "started",          "running",          "finished",          "paused",        "stopping",
    "stop_cause",       "event_name",       "format",            "seed",          "participants",
    "planned_games",    "completed",        "active_games",      "queued_games",  "configured_workers",
    "active_elapsed_ms", "paused_elapsed_ms", "games_per_hour",  "eta_ms",        "throughput_state",
    "warning_count",    "critical_count",   "standings",         "live",          "recent",
    "sprt",             "stats",            "pentanomial",       "wins",          "losses",
    "draws",            "human_mode",       "human_round",       "human_standings", "human_total_rounds",
};

// The spectator copy of a snapshot's value form: only PUBLIC_SNAPSHOT_KEYS
// at the top level, and no "pv" inside the live games' "white_eval" and
// "black_eval" ("white_pv" and "black_pv" stay). A value that is not an
// object is left alone.
void filter_public_snapshot(JsonValue& snapshot_value);
JsonValue public_snapshot_value(const TournamentSnapshot& snapshot);
// The same copy printed, written straight from the snapshot: equal, byte for
// byte, to printing public_snapshot_value, and several times faster.
void write_public_snapshot_json(std::string& out, const TournamentSnapshot& snapshot);
std::string public_snapshot_text(const TournamentSnapshot& snapshot);

// ---- Command results of the session ----

// Text form of a page of completed games (cannot fail).
std::string completed_games_page_json_text(const CompletedGamesPage& page);
// Text form of a transcript excerpt; fails on a path that is not UTF-8.
std::expected<std::string, std::string> text_excerpt_json_text(const TextExcerpt& excerpt);
JsonWrite write_text_excerpt_json(std::string& out, const TextExcerpt& excerpt);
// The desk's round as the desk commands answer it (hyphenated keys).
std::string human_round_json_text(const HumanRound& round);

// ---- Text forms of the view's records, for writing them inside other
// results (JsonTextWriter places the separators). None can fail. ----

void write_json(JsonTextWriter& w, const SeriesPoint& record);
void write_json(JsonTextWriter& w, const PvLine& record);
void write_json(JsonTextWriter& w, const LiveGame& record);
void write_json(JsonTextWriter& w, const CompletedGame& record);
void write_json(JsonTextWriter& w, const ReviewPly& record);
void write_json(JsonTextWriter& w, const RecentEvent& record);
void write_json(JsonTextWriter& w, const Incident& record);
void write_json(JsonTextWriter& w, const SprtStatus& record);
void write_json(JsonTextWriter& w, const MatchStats& record);
void write_json(JsonTextWriter& w, const HumanRound& record);
void write_json(JsonTextWriter& w, const HumanStandingRow& record);
void write_json(JsonTextWriter& w, const CompletedGamesPage& record);

// ---- Value forms (JsonValueRecord: members inserted into `o`, which keeps
// them in byte order). Only the two path-carrying records can fail, with
// "path contains invalid UTF-8 characters". ----

JsonWrite write_json_value(JsonObject& o, const PersistenceFailure& record);  // error, failed_seq, last_durable_seq, path
JsonWrite write_json_value(JsonObject& o, const ArtifactPath& record);        // kind, path

// Core records.
JsonWrite write_json_value(JsonObject& o, const EvalInfo& record);
JsonWrite write_json_value(JsonObject& o, const StandingRow& record);
JsonWrite write_json_value(JsonObject& o, const TieBreakValue& record);
JsonWrite write_json_value(JsonObject& o, const Crosstable& record);
JsonWrite write_json_value(JsonObject& o, const CrosstableCell& record);
JsonWrite write_json_value(JsonObject& o, const HumanPairingEvent& record);
JsonWrite write_json_value(JsonObject& o, const HumanResultEvent& record);

// The view's records.
JsonWrite write_json_value(JsonObject& o, const SeriesPoint& record);
JsonWrite write_json_value(JsonObject& o, const PvLine& record);
JsonWrite write_json_value(JsonObject& o, const LiveGame& record);
JsonWrite write_json_value(JsonObject& o, const CompletedGame& record);
JsonWrite write_json_value(JsonObject& o, const ReviewPly& record);
JsonWrite write_json_value(JsonObject& o, const RecentEvent& record);
JsonWrite write_json_value(JsonObject& o, const Incident& record);
JsonWrite write_json_value(JsonObject& o, const SprtStatus& record);
JsonWrite write_json_value(JsonObject& o, const MatchStats& record);
JsonWrite write_json_value(JsonObject& o, const HumanRound& record);
JsonWrite write_json_value(JsonObject& o, const HumanStandingRow& record);

}  // namespace vantorelle
