#pragma once
// Problems of a run the operator should see and may act on. Repeated trouble
// of one kind with one engine and an equivalent message merges into one
// incident with a counter and a short history, so a flapping engine cannot
// flood the view. Every routine runs under the caller's session-state lock.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "events/event.hpp"
#include "session/session_state.hpp"

namespace vantorelle {

inline constexpr std::size_t kMaxRecentEvents = 8;
inline constexpr std::size_t kFingerprintChars = 180;
// The seq of a report no event caused.
inline constexpr std::uint64_t kNoSeq = UINT64_MAX;

inline constexpr std::string_view kRestartScheduled = "Restart scheduled before the engine's next game";

// What a caller reports.
struct IncidentDraft {
    std::optional<std::uint64_t> game;
    std::string code;
    std::string summary;
    std::string detail;
    std::optional<std::string> engine;
    std::optional<std::string> recovery_result;
    std::string severity = "warning";  // "warning" or "critical"
    bool recovery_attempted = false;
    bool tournament_continues = true;

    bool operator==(const IncidentDraft&) const = default;
};

// 64-bit FNV-1a over the bytes.
std::uint64_t fnv1a64(std::string_view bytes);

// The detail with ASCII letters lower-cased, digit runs as one "#", runs of
// Unicode white space as one blank, trimmed, cut to 180 characters (never
// inside a UTF-8 sequence).
std::string incident_fingerprint(std::string_view detail);

// "incident-" and the 16 hex digits of the hash of "code|engine|fingerprint".
std::string incident_id(std::string_view code, std::optional<std::string_view> engine, std::string_view detail);

// The button actions an incident gets at creation.
std::vector<std::string> incident_actions(const IncidentDraft& draft);

// Inserts or refreshes one incident, then evicts the least recently seen
// beyond 50.
void record_incident(SessionState& state, std::uint64_t seq, std::uint64_t t_ms, std::int64_t wall_ms,
                     const IncidentDraft& draft);

// Notes an automatic restart on the engine's latest incident that attempted
// recovery; nothing when there is none.
void record_automatic_restart(SessionState& state, const LoggedEvent& record, std::string_view engine,
                              std::string_view reason);

// The engine and reason an "automatic-restart" note names; none when it
// names no engine and its reason has no ':'.
std::optional<std::pair<std::string, std::string>> automatic_restart_target(const Event::OperatorAction& action);

// The incident code of an engine error kind ("crash" → "process-crash", ...).
std::string engine_error_code(std::string_view kind, std::string_view detail);

// The incidents the event fold raises. `run_goes_on` is the view's running
// and not stopping, when the event is folded.
IncidentDraft engine_error_draft(const Event::EngineError& error, bool run_goes_on);
// Only for a time-forfeit end.
IncidentDraft time_forfeit_draft(const Event::GameEnded& ended, bool run_goes_on);
IncidentDraft automatic_withdrawal_draft(const Event::OperatorAction& action);

}  // namespace vantorelle
