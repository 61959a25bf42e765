/*
 * Collects the outcome of a compliance run and turns it into JSON. Checks are kept in the order
 * they are pushed, and the verdict is derived from the whole list in a separate step. Later pushes
 * do not update that verdict, so compute_compliant has to run after the last check and before the
 * report is written. The writer for the report nests those for options, checks, benchmark and
 * hardware inside one object.
 */
#include "engine/compliance_report.hpp"

#include <algorithm>
#include <utility>

#include "json/text.hpp"

namespace vantorelle {

std::string_view to_word(CheckStatus status) {
    switch (status) {
        case CheckStatus::Pass: return "pass";
        case CheckStatus::Warning: return "warning";
        case CheckStatus::Fail: return "fail";
    }
    // Reached only by a value outside the three enumerators, which then reads as the worst status.
    return "fail";
}

void ComplianceReport::push_check(std::string id, CheckStatus status, std::string summary,
                                  std::optional<std::string> detail, std::chrono::steady_clock::duration elapsed) {
    // The cast truncates toward zero, so 1.9 ms is kept as 1. A negative duration is raised to 0
    // below, since converting it to the unsigned field would wrap to a huge number.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    checks.push_back(ComplianceCheck{std::move(id), status, std::move(summary), std::move(detail),
                                     static_cast<std::uint64_t>(std::max<std::int64_t>(ms, 0))});
}

void ComplianceReport::compute_compliant() {
    // An empty list gives true, whereas a report on which this was never called keeps its initial
    // false.
    compliant = std::none_of(checks.begin(), checks.end(),
                             [](const ComplianceCheck& c) { return c.status == CheckStatus::Fail; });
}

namespace {

// The hardware record's text form (the event records' writers live above this area).
void write_hardware(JsonTextWriter& w, const HardwareProfile& p) {
    w.begin_object();
    w.field("os", p.os);
    w.field("arch", p.arch);
    w.field("logical_cpus", p.logical_cpus);
    w.field_omitted("physical_memory_mb", p.physical_memory_mb);
    w.field_omitted("cpu_model", p.cpu_model);
    w.field("fingerprint", p.fingerprint);
    w.end_object();
}

}  // namespace

void write_json(JsonTextWriter& w, const ComplianceCheck& check) {
    w.begin_object();
    w.field("id", check.id);
    w.field("status", check.status);
    w.field("summary", check.summary);
    w.field_omitted("detail", check.detail);
    w.field("elapsed_ms", check.elapsed_ms);
    w.end_object();
}

void write_json(JsonTextWriter& w, const BenchmarkResult& result) {
    w.begin_object();
    w.field("arguments", result.arguments);
    w.field_nullable("exit_code", result.exit_code);
    w.field("timed_out", result.timed_out);
    w.field("elapsed_ms", result.elapsed_ms);
    w.field_nullable("nodes", result.nodes);
    w.field_nullable("nps", result.nps);
    w.field("stdout_tail", result.stdout_tail);
    w.field("stderr_tail", result.stderr_tail);
    w.end_object();
}

void write_json(JsonTextWriter& w, const ComplianceReport& report) {
    w.begin_object();
    w.field("schema_version", report.schema_version);
    w.field("compliant", report.compliant);
    w.field_nullable("engine_name", report.engine_name);
    w.field_nullable("author", report.author);
    w.field("options", report.options);
    w.field("checks", report.checks);
    w.field_omitted("benchmark", report.benchmark);
    // The local helper writes only the value, so the key has to come out immediately before it.
    w.key("hardware");
    write_hardware(w, report.hardware);
    w.end_object();
}

}  // namespace vantorelle
