#include "session/human.hpp"

#include "session/session.hpp"

namespace vantorelle {

void refresh_human_view(SessionState& state, const HumanTournament& desk) {
    state.view.human_round = desk.current_round();
    state.view.human_standings = desk.standings();
    state.view.completed = desk.results_recorded();
}

std::expected<std::string, std::string> Session::start_human_tournament(std::shared_ptr<AppHost>, TournamentConfig,
                                                                        const std::filesystem::path&,
                                                                        std::vector<ArtifactPath>,
                                                                        std::vector<std::string>, OutputDirLock lock) {
    lock.release();
    end_run();
    return std::unexpected(std::string("human tournaments are not available yet"));
}

std::expected<HumanRoundView, std::string> Session::generate_human_round() {
    return std::unexpected(std::string(kNoHumanTournament));
}
std::expected<HumanRoundView, std::string> Session::publish_human_round() {
    return std::unexpected(std::string(kNoHumanTournament));
}
std::expected<HumanRoundView, std::string> Session::record_human_result(std::uint32_t, HumanResultKind, bool,
                                                                        std::string) {
    return std::unexpected(std::string(kNoHumanTournament));
}
CommandResult Session::set_human_availability(std::string_view, Availability) {
    return std::unexpected(std::string(kNoHumanTournament));
}
CommandResult Session::finish_human_tournament() { return std::unexpected(std::string(kNoHumanTournament)); }
CommandResult Session::export_human_trf(const std::filesystem::path&) {
    return std::unexpected(std::string(kNoHumanTournament));
}

}  // namespace vantorelle
