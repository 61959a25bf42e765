/*
 * Works out which participant an operator action took out of the run, whether the record names
 * them in `engine` or only in the text of the reason.
 */
#include "events/event.hpp"

#include "util/text.hpp"

namespace vantorelle {

std::optional<Withdrawal> withdrawal_from_operator_action(const Event& event) {
    const auto* action = event.get_if<Event::OperatorAction>();
    if (action == nullptr || (action->action != "withdraw" && action->action != "disqualify")) return std::nullopt;
    if (action->engine) return Withdrawal{*action->engine, action->reason};
    // Older records name the participant at the start of the reason.
    const std::string_view reason = action->reason;
    // The first colon splits, so "Alpha: crashed: twice" gives "Alpha" and "crashed: twice".
    const std::size_t colon = reason.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view participant = trim_unicode_space(reason.substr(0, colon));
    if (participant.empty()) return std::nullopt;
    return Withdrawal{std::string(participant), std::string(trim_unicode_space(reason.substr(colon + 1)))};
}

}  // namespace vantorelle
