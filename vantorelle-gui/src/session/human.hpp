#pragma once
// The arbiter desk of a human tournament inside the session. The operations
// are `Session` members (session.hpp); this header holds what they share.
//
// Lock order: the human-tournament part first, then inside it the session
// state, the event bus, the human log or the folder lock, one at a time.

#include <string_view>

#include "desk/human_tournament.hpp"
#include "session/session_state.hpp"

namespace vantorelle {

inline constexpr std::string_view kNoHumanTournament = "no human tournament is running";

// The desk's round, standings and result count into the view, which from
// then on only the desk writes (the fold leaves them alone); the caller
// holds the session-state lock.
void refresh_human_view(SessionState& state, const HumanTournament& desk);

}  // namespace vantorelle
