/*
 * Each command body here makes one blocking call into the engine or comparison code and turns its
 * result into JSON text. Probing and comparing can also answer with the core's error text, while
 * failed compliance checks stay inside a normal report. The bodies keep no state between calls.
 */
#include "commands/engine_bodies.hpp"

#include "commands/records.hpp"

#include "compare/comparison.hpp"
#include "engine/compliance.hpp"
#include "engine/probe.hpp"
#include "json/text.hpp"

namespace vantorelle {

Proto probe_protocol_choice(std::string_view proto) {
    if (proto == "uci") return Proto::Uci;
    if (proto == "cecp") return Proto::Cecp;
    return Proto::Auto;
}

JsonAnswer probe_engine(const std::string& cmd, const std::optional<std::string>& dir, const std::string& proto,
                        const std::vector<std::string>& args) {
    const Proto protocol = probe_protocol_choice(proto);
    return run_guarded([&]() -> JsonAnswer {
        // The arguments go on as a separate list, so nothing here splits or quotes `cmd`.
        auto info = probe_engine_binary(cmd, dir, protocol, args);
        if (!info) return std::unexpected(info.error().message());
        return engine_info_json(*info);
    });
}

ComplianceRequest compliance_request(const std::string& cmd, const std::optional<std::string>& dir,
                                     const std::vector<std::string>& args, std::optional<bool> benchmark) {
    ComplianceRequest request;
    request.cmd = cmd;
    request.args = args;
    request.dir = dir;
    // An absent flag counts as false; in both cases benchmark_args keeps its default and the 30 s
    // deadline below is set all the same.
    if (benchmark.value_or(false)) request.benchmark_args = std::vector<std::string>{"bench"};
    request.step_timeout = std::chrono::seconds(5);
    request.stop_delay = std::chrono::milliseconds(100);
    request.benchmark_deadline = std::chrono::seconds(30);
    return request;
}

JsonAnswer compliance_engine(const std::string& cmd, const std::optional<std::string>& dir,
                             const std::vector<std::string>& args, std::optional<bool> benchmark) {
    const ComplianceRequest request = compliance_request(cmd, dir, args, benchmark);
    return run_guarded([&]() -> JsonAnswer { return compliance_report_json(run_uci_compliance(request)); });
}

JsonAnswer compare_runs(const std::string& baseline, const std::string& current,
                        const std::optional<std::string>& anchor) {
    return run_guarded([&]() -> JsonAnswer {
        auto report = compare_run_directories(baseline, current, anchor);
        // Only the error's message reaches the page, not its kind.
        if (!report) return std::unexpected(report.error().message());
        return json_text(*report);
    });
}

}  // namespace vantorelle
