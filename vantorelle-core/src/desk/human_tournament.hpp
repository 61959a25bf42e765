#pragma once
// The arbiter desk of one over-the-board Swiss for human players. Every
// change is published on the desk's own bus, and the event log written from
// that bus is the source of truth: `replay` rebuilds exactly the desk the
// live operations left.
//
// No thread and no lock of its own: the caller serialises the calls. A
// durable publish waits for the log writer, so an operation returns once its
// records are on disk (when a store is attached). An operation whose record
// the log did not confirm answers an error and leaves the desk as it was
// before the operation.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "config/tiebreak.hpp"
#include "config/tournament_config.hpp"
#include "dutch/records.hpp"
#include "events/bus.hpp"
#include "events/event.hpp"
#include "events/log_writer.hpp"
#include "trf/bbp_pairing.hpp"

namespace vantorelle {

inline constexpr std::string_view kDefaultHumanEventName = "Human chess tournament";
inline constexpr std::string_view kHumanFormatText = "swiss / FIDE Dutch 2026";

// The current round as the desk shows it; always handed out as a copy.
struct HumanRound {
    std::uint32_t round = 0;  // from 1
    bool published = false;
    std::vector<HumanPairingEvent> pairings;  // board order
    std::optional<std::string> pairing_bye;   // id given the pairing-allocated bye
    std::vector<HumanResultEvent> results;    // latest per board, by board ascending

    bool operator==(const HumanRound&) const = default;
};

// The name the session's view uses for the same record.
using HumanRoundView = HumanRound;

// One ranked player.
struct HumanStandingRow {
    std::uint32_t rank = 0;
    bool shared_rank = false;
    std::string id;
    std::string name;
    std::uint32_t tpn = 0;
    std::int32_t points_half = 0;
    Availability availability = Availability::Active;
    std::vector<TieBreakValue> tie_breaks;

    bool operator==(const HumanStandingRow&) const = default;
};

class HumanTournament {
public:
    // Validates the configuration (its error unchanged) and numbers the
    // players 1 … n in initial-ranking order. The bus is new: seq from 0.
    static Result<HumanTournament> from_config(TournamentConfig config);

    // The desk as a verified log leaves it; its bus continues after the
    // last record's seq. "event log has no TournamentStarted record" when
    // the log lacks the start.
    static Result<HumanTournament> replay(TournamentConfig config, const std::vector<LoggedEvent>& events);

    HumanTournament(HumanTournament&&) noexcept = default;
    HumanTournament& operator=(HumanTournament&&) noexcept = default;

    // ---- arbiter operations (refusals are Config errors) ----

    // Publishes "tournament_started", then one registration per player in
    // TPN order.
    Result<void> start();
    // Grants the requested byes, pairs the round with the configured
    // backend, records the pairing-allocated bye, installs the round
    // unpublished.
    Result<HumanRound> generate_round();
    // Idempotent: only the first call publishes.
    Result<HumanRound> publish_round();
    // Enters or corrects the result of one board of the current round.
    Result<HumanRound> record_result(std::uint32_t board, HumanResultKind kind, bool reversed_colors,
                                     std::string reason);
    // Only before the first round or between completed rounds.
    Result<void> set_availability(std::string_view id, Availability availability);
    // After the last declared round is complete: records the final standings.
    Result<void> finish();

    // ---- views (answer in every state) ----

    std::vector<HumanStandingRow> standings() const;
    std::optional<HumanRound> current_round() const;
    // Board results counted in the scores, over all rounds; byes excluded.
    std::uint64_t results_recorded() const;

    // ---- primitive changes shared by the operations and the replay ----

    // An unknown participant is ignored. Fails only when `publish` is set
    // and the log did not confirm the record; the caller then restores.
    Result<void> record_bye(std::uint32_t round, std::string_view participant, ByeKind kind,
                            std::int32_t points_half, bool publish);
    // "unknown White participant" / "unknown Black participant", nothing changed.
    Result<void> apply_result(const HumanResultEvent& result);
    // Takes an earlier board result back before its correction.
    void undo_result(const HumanResultEvent& result);

    // Where an unconfirmed record's failure text comes from: the health of
    // the store attached to `bus()`. Without it a plainer text is given.
    void watch_log(std::shared_ptr<const PersistenceHealth> health) { log_health_ = std::move(health); }
    // How long a generation waits for the outside pairing program.
    void set_pairing_deadline(std::chrono::milliseconds deadline) { pairing_deadline_ = deadline; }

    const TournamentConfig& config() const { return config_; }
    // Initial-ranking order: players()[i].tpn == i + 1.
    const std::vector<DutchPlayer>& players() const { return state_.players; }
    const std::map<std::string, HumanPlayerConfig, std::less<>>& player_configs() const { return player_configs_; }
    const std::map<std::uint32_t, HumanResultEvent>& results_by_board() const { return state_.results_by_board; }
    const std::shared_ptr<EventBus>& bus() const { return bus_; }
    bool started() const { return state_.started; }
    bool finished() const { return state_.finished; }

private:
    // Everything an operation may change; copied before it and put back
    // when one of its records is not confirmed.
    struct State {
        std::vector<DutchPlayer> players;
        std::optional<HumanRound> current_round;
        std::map<std::uint32_t, HumanResultEvent> results_by_board;
        bool started = false;
        bool finished = false;
    };

    HumanTournament() = default;

    DutchPlayer* find_player(std::string_view id);
    const DutchPlayer* find_player(std::string_view id) const;
    bool round_complete() const;
    void install_round(HumanRound round);
    void store_result(const HumanResultEvent& result);
    Result<void> publish(Event event);
    // Runs `op`; on failure the state is put back as it was before.
    template <typename F>
    auto transact(F&& op) -> decltype(op()) {
        State saved = state_;
        auto result = op();
        if (!result) state_ = std::move(saved);
        return result;
    }

    TournamentConfig config_;
    std::map<std::string, HumanPlayerConfig, std::less<>> player_configs_;
    std::shared_ptr<EventBus> bus_;
    std::shared_ptr<const PersistenceHealth> log_health_;
    std::chrono::milliseconds pairing_deadline_ = kPairingProgramDeadline;
    State state_;
};

}  // namespace vantorelle
