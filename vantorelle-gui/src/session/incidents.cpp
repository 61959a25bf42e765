/*
 * Turns engine errors, time forfeits, withdrawals and recording failures into a bounded set of
 * incidents. Builders fill a draft, `record_incident` derives an id from code, engine and
 * normalised message, and a draft whose id is already known updates that incident instead of
 * adding one. A restart note later finds its incident by engine and replaces the recovery text.
 * Nothing here takes a lock; the routines that change the state rely on the caller's.
 */
#include "session/incidents.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "chess/status.hpp"
#include "session/live_view.hpp"
#include "util/text.hpp"

namespace vantorelle {
namespace {

// These two constants decide every incident id; with other values the same trouble would get a
// different id.
constexpr std::uint64_t kFnvOffset = 14695981039346656037ull;
constexpr std::uint64_t kFnvPrime = 1099511628211ull;

// Appends first and then drops from the front, so the history holds the newest entries, oldest
// first.
void push_recent(Incident& incident, RecentEvent event) {
    incident.recent_events.push_back(std::move(event));
    while (incident.recent_events.size() > kMaxRecentEvents) {
        incident.recent_events.erase(incident.recent_events.begin());
    }
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::uint64_t fnv1a64(std::string_view bytes) {
    std::uint64_t hash = kFnvOffset;
    for (const char c : bytes) {
        // The cast matters where `char` is signed: a byte above 127 would otherwise be
        // sign-extended and alter the upper bits of the hash.
        hash ^= static_cast<unsigned char>(c);
        hash *= kFnvPrime;
    }
    return hash;
}

// Removes what varies between repeats of one problem. "No reply after 1500 ms" and "no reply
// after 20 ms" both become "no reply after # ms" and so share an id.
std::string incident_fingerprint(std::string_view detail) {
    std::string folded;
    folded.reserve(detail.size());
    std::size_t i = 0;
    while (i < detail.size()) {
        const char c = detail[i];
        if (is_ascii_digit(c)) {
            while (i < detail.size() && is_ascii_digit(detail[i])) ++i;
            folded.push_back('#');
            continue;
        }
        // The helper gives the byte length of the blank at `i`, or 0 for none, so blanks of
        // several bytes are skipped whole.
        if (unicode_space_at(detail, i) != 0) {
            while (i < detail.size()) {
                const std::size_t n = unicode_space_at(detail, i);
                if (n == 0) break;
                i += n;
            }
            folded.push_back(' ');
            continue;
        }
        // Only ASCII letters change; bytes of longer UTF-8 sequences pass through untouched and
        // stay valid.
        folded.push_back((c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c);
        ++i;
    }
    // Runs became single blanks, so trimming one blank at each end is enough.
    std::string_view trimmed = folded;
    if (!trimmed.empty() && trimmed.front() == ' ') trimmed.remove_prefix(1);
    if (!trimmed.empty() && trimmed.back() == ' ') trimmed.remove_suffix(1);

    // Keep 180 characters: a valid sequence counts once, and so does each
    // maximal invalid part (hashed as it came).
    std::size_t pos = 0;
    std::size_t chars = 0;
    while (pos < trimmed.size() && chars < kFingerprintChars) {
        std::size_t bad = 0;
        const std::size_t n = utf8_sequence(trimmed, pos, bad);
        // Advances by at least one byte even on invalid input, so the loop ends.
        pos += n != 0 ? n : std::max<std::size_t>(bad, 1);
        ++chars;
    }
    return std::string(trimmed.substr(0, pos));
}

std::string incident_id(std::string_view code, std::optional<std::string_view> engine, std::string_view detail) {
    // A missing engine leaves its place empty, as in "persistence-failure||disk full", and so
    // hashes like an engine with an empty name.
    const std::string key = fmt::format("{}|{}|{}", code, engine.value_or(""), incident_fingerprint(detail));
    return fmt::format("incident-{:016x}", fnv1a64(key));
}

// The actions depend on what the draft names: a game, an engine, or the recording failure. A draft
// with both game and engine gets six.
std::vector<std::string> incident_actions(const IncidentDraft& draft) {
    std::vector<std::string> actions;
    if (draft.game) {
        actions.insert(actions.end(), {"open-game", "override-result", "void-replay"});
    }
    if (draft.engine) {
        actions.insert(actions.end(), {"load-transcript", "reveal-transcript", "withdraw-engine"});
    }
    if (draft.code == "persistence-failure") actions.emplace_back("reveal-run-folder");
    return actions;
}

// Merges the draft into the incident with the same id or creates one. Merging keeps the first
// report's summary, severity and actions, along with `first_seen`; detail and
// `tournament_continues` follow the latest report.
void record_incident(SessionState& state, std::uint64_t seq, std::uint64_t t_ms, std::int64_t wall_ms,
                     const IncidentDraft& draft) {
    const std::optional<std::string_view> engine =
        draft.engine ? std::optional<std::string_view>(*draft.engine) : std::nullopt;
    std::string id = incident_id(draft.code, engine, draft.detail);
    RecentEvent recent{.seq = seq, .t_ms = t_ms, .kind = draft.code, .detail = draft.detail};

    if (auto it = state.incidents_by_id.find(id); it != state.incidents_by_id.end()) {
        Incident& incident = it->second;
        incident.last_seen = wall_ms;
        // Stops at the maximum instead of wrapping round to 0.
        if (incident.occurrence_count != std::numeric_limits<std::uint64_t>::max()) ++incident.occurrence_count;
        // A repeat that names no game keeps the game known so far.
        if (draft.game) incident.game = draft.game;
        incident.detail = draft.detail;
        incident.tournament_continues = draft.tournament_continues;
        // Once recovery was attempted the flag stays set; `record_automatic_restart` depends on it
        // to find the incident.
        incident.recovery_attempted = incident.recovery_attempted || draft.recovery_attempted;
        if (draft.recovery_result) incident.recovery_result = draft.recovery_result;
        push_recent(incident, std::move(recent));
        return;
    }

    Incident incident{
        .id = id,
        .severity = draft.severity,
        .code = draft.code,
        .engine = draft.engine,
        .game = draft.game,
        .first_seen = wall_ms,
        .last_seen = wall_ms,
        .occurrence_count = 1,
        .summary = draft.summary,
        .detail = draft.detail,
        .recovery_attempted = draft.recovery_attempted,
        .recovery_result = draft.recovery_result,
        .tournament_continues = draft.tournament_continues,
        .available_actions = incident_actions(draft),
        .recent_events = {std::move(recent)},
    };
    // The incident already holds its own copy of the id, so the local one can be moved into the
    // key.
    state.incidents_by_id.emplace(std::move(id), std::move(incident));

    // The new incident takes part in the choice: if the wall clock was set back, it may itself
    // have the smallest `last_seen` and be dropped.
    while (state.incidents_by_id.size() > SessionState::kMaxIncidents) {
        // Ids ascend in map order, so the first smallest is the smallest id.
        auto oldest = std::ranges::min_element(state.incidents_by_id, {},
                                               [](const auto& entry) { return entry.second.last_seen; });
        state.incidents_by_id.erase(oldest);
    }
}

void record_automatic_restart(SessionState& state, const LoggedEvent& record, std::string_view engine,
                              std::string_view reason) {
    Incident* target = nullptr;
    for (auto& [id, incident] : state.incidents_by_id) {
        // An incident without an engine compares unequal to every name, so it is never chosen.
        if (!incident.recovery_attempted || incident.engine != engine) continue;
        // Later ids win ties.
        if (target == nullptr || incident.last_seen >= target->last_seen) target = &incident;
    }
    if (target == nullptr) return;
    // Replaces the earlier text, such as the "Restart scheduled" note, with the restart's reason.
    // The occurrence count stays, because a restart is not another failure.
    target->recovery_result = std::string(reason);
    target->tournament_continues = true;
    target->last_seen = record.wall_ms;
    push_recent(*target, RecentEvent{.seq = record.seq,
                                     .t_ms = record.t_ms,
                                     .kind = "automatic-restart",
                                     .detail = std::string(reason)});
}

// Splits at the first colon. Without an engine field, "Alpha: crashed: twice" gives "Alpha" and
// "crashed: twice". With the field set to "Beta", "restart: after stall" gives "Beta" and "after
// stall"; the text before the colon is dropped.
std::optional<std::pair<std::string, std::string>> automatic_restart_target(const Event::OperatorAction& action) {
    const std::string_view reason = action.reason;
    const auto colon = reason.find(':');
    if (action.engine) {
        if (colon == std::string_view::npos) return std::pair{*action.engine, std::string(reason)};
        return std::pair{*action.engine, std::string(trim_unicode_space(reason.substr(colon + 1)))};
    }
    if (colon == std::string_view::npos) return std::nullopt;
    return std::pair{std::string(trim_unicode_space(reason.substr(0, colon))),
                     std::string(trim_unicode_space(reason.substr(colon + 1)))};
}

// Kinds not listed pass through unchanged, which is how "stall" reaches its row in
// `engine_error_draft`.
std::string engine_error_code(std::string_view kind, std::string_view detail) {
    if (kind == "protocol") return "protocol-failure";
    if (kind == "restart") return "automatic-restart-failed";
    if (kind == "crash") return "process-crash";
    if (kind == "start") return "startup-failure";
    // The runner reports a bad move as "illegal-move"; it may be the null move.
    if (kind == "illegal" || kind == "illegal-move") {
        std::string lower(detail);
        for (char& c : lower) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        // "0000" is the null move in UCI notation, so either spelling in the detail counts.
        const bool null_move =
            lower.find("null move") != std::string::npos || lower.find("0000") != std::string::npos;
        return null_move ? "null-move" : "illegal-move";
    }
    return std::string(kind);
}

// Looks up the row by the derived code, not the reported kind. "crash" becomes "process-crash", a
// warning with a restart scheduled; "start" becomes "startup-failure", which is critical and has
// no recovery.
IncidentDraft engine_error_draft(const Event::EngineError& error, bool run_goes_on) {
    IncidentDraft draft;
    draft.code = engine_error_code(error.kind, error.detail);
    draft.game = error.game;
    draft.engine = error.engine;
    draft.detail = error.detail;
    struct Row {
        std::string_view code, summary, severity;
        bool recovery;
    };
    static constexpr Row kRows[] = {
        {"stall", "Engine stopped responding", "warning", true},
        {"process-crash", "Engine process crashed", "warning", true},
        {"protocol-failure", "Engine protocol failure", "warning", true},
        {"null-move", "Engine returned a null move", "warning", false},
        {"illegal-move", "Engine returned an illegal move", "warning", false},
        {"startup-failure", "Engine failed to start", "critical", false},
        {"automatic-restart-failed", "Automatic restart failed", "critical", false},
    };
    // These defaults remain for a code without a row, which then counts as a warning with no
    // recovery attempted.
    draft.summary = "Engine failure";
    draft.severity = "warning";
    for (const Row& row : kRows) {
        if (row.code != draft.code) continue;
        draft.summary = row.summary;
        draft.severity = row.severity;
        draft.recovery_attempted = row.recovery;
        if (row.recovery) draft.recovery_result = std::string(kRestartScheduled);
        break;
    }
    // A critical row answers false even while the run goes on.
    draft.tournament_continues = run_goes_on && draft.severity == "warning";
    return draft;
}

IncidentDraft time_forfeit_draft(const Event::GameEnded& ended, bool run_goes_on) {
    IncidentDraft draft;
    draft.code = "time-forfeit";
    draft.summary = "Engine lost on time";
    draft.detail = termination_text_for_view(ended.result);
    // Without a loser at fault the engine stays empty, and the incident then gets no engine
    // actions.
    if (ended.result.loser_at_fault) {
        draft.engine = *ended.result.loser_at_fault == Color::White ? ended.white : ended.black;
    }
    draft.game = ended.game;
    draft.severity = "warning";
    draft.tournament_continues = run_goes_on;
    return draft;
}

// The detail keeps the whole reason, including an engine name before the colon;
// `operator_action_engine` only reads the name from it.
IncidentDraft automatic_withdrawal_draft(const Event::OperatorAction& action) {
    IncidentDraft draft;
    draft.code = "automatic-withdrawal";
    draft.summary = "Engine automatically withdrawn";
    draft.detail = action.reason;
    draft.engine = operator_action_engine(action);
    draft.game = action.game;
    draft.severity = "critical";
    draft.recovery_attempted = true;
    draft.recovery_result = "Engine removed from remaining pairings";
    draft.tournament_continues = true;
    return draft;
}

}  // namespace vantorelle
