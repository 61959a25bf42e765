#include "engine/compliance_report.hpp"

#include <algorithm>
#include <utility>

namespace vantorelle {

std::string_view to_word(CheckStatus status) {
    switch (status) {
        case CheckStatus::Pass: return "pass";
        case CheckStatus::Warning: return "warning";
        case CheckStatus::Fail: return "fail";
    }
    return "fail";
}

void ComplianceReport::push_check(std::string id, CheckStatus status, std::string summary,
                                  std::optional<std::string> detail, std::chrono::steady_clock::duration elapsed) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    checks.push_back(ComplianceCheck{std::move(id), status, std::move(summary), std::move(detail),
                                     static_cast<std::uint64_t>(std::max<std::int64_t>(ms, 0))});
}

void ComplianceReport::compute_compliant() {
    compliant = std::none_of(checks.begin(), checks.end(),
                             [](const ComplianceCheck& c) { return c.status == CheckStatus::Fail; });
}

void to_json(nlohmann::ordered_json& j, const ComplianceCheck& check) {
    j = nlohmann::ordered_json::object();
    j["id"] = check.id;
    j["status"] = to_word(check.status);
    j["summary"] = check.summary;
    if (check.detail) j["detail"] = *check.detail;
    j["elapsed_ms"] = check.elapsed_ms;
}

namespace {

template <typename T>
nlohmann::ordered_json optional_value(const std::optional<T>& v) {
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const BenchmarkResult& result) {
    j = nlohmann::ordered_json::object();
    j["arguments"] = result.arguments;
    j["exit_code"] = optional_value(result.exit_code);
    j["timed_out"] = result.timed_out;
    j["elapsed_ms"] = result.elapsed_ms;
    j["nodes"] = optional_value(result.nodes);
    j["nps"] = optional_value(result.nps);
    j["stdout_tail"] = result.stdout_tail;
    j["stderr_tail"] = result.stderr_tail;
}

void to_json(nlohmann::ordered_json& j, const ComplianceReport& report) {
    j = nlohmann::ordered_json::object();
    j["schema_version"] = report.schema_version;
    j["compliant"] = report.compliant;
    j["engine_name"] = optional_value(report.engine_name);
    j["author"] = optional_value(report.author);
    auto& options = j["options"] = nlohmann::ordered_json::array();
    for (const auto& o : report.options) options.push_back(o);
    auto& checks = j["checks"] = nlohmann::ordered_json::array();
    for (const auto& c : report.checks) checks.push_back(c);
    if (report.benchmark) j["benchmark"] = *report.benchmark;
    j["hardware"] = report.hardware;
}

}  // namespace vantorelle
