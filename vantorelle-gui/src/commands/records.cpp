/*
 * Writes the answer records as JSON objects through a JsonTextWriter, with fields in a fixed order
 * and absent values as null. Most answers cannot fail; those carrying file paths test them before
 * writing, so a bad path yields an error instead of altered text.
 */
#include "commands/records.hpp"

#include "json/fields.hpp"
#include "util/text.hpp"

namespace vantorelle {

void write_json(JsonTextWriter& w, const LaunchOptions& options) {
    w.begin_object();
    w.key("config");
    if (options.config) {
        // The writer takes raw text as it is, so it must be one complete JSON value to follow the
        // key.
        w.raw(to_json_text(*options.config));
    } else {
        w.null();
    }
    w.field("autostarted", options.autostarted);
    w.field_nullable("error", options.error);
    w.end_object();
}

void write_json(JsonTextWriter& w, const DemoAvailability& demo) {
    w.begin_object();
    w.field("available", demo.available);
    w.key("config");
    // Written whether or not the demo is available.
    w.raw(to_json_text(demo.config));
    w.field_nullable("reason", demo.reason);
    w.end_object();
}

void write_json(JsonTextWriter& w, const AppInfo& info) {
    w.begin_object();
    w.field("version", info.version);
    w.field("platform", info.platform);
    w.field("internet_sharing", info.internet_sharing);
    w.end_object();
}

std::string launch_options_json(const LaunchOptions& options) { return json_text(options); }
std::string demo_availability_json(const DemoAvailability& demo) { return json_text(demo); }
std::string app_info_json(const AppInfo& info) { return json_text(info); }

std::expected<void, std::string> write_persistence_failure(JsonTextWriter& w, const PersistenceFailure& failure) {
    // Converted before the object is opened, so a failure adds nothing to the writer. A caller
    // that has already written a key must then give up its own text.
    auto path = json_path_text(failure.path);
    if (!path) return std::unexpected(std::move(path.error()));
    w.begin_object();
    w.field("path", *path);
    w.field("failed_seq", failure.seq);
    w.field_nullable("last_durable_seq", failure.last_durable);
    w.field("error", failure.error);
    w.end_object();
    return {};
}

JsonAnswer persistence_failure_json(const PersistenceFailure& failure) {
    std::string out;
    JsonTextWriter w(out);
    // On failure `out` is dropped and only the error leaves.
    if (auto written = write_persistence_failure(w, failure); !written) return std::unexpected(written.error());
    return out;
}

std::string engine_info_json(const EngineInfo& info) { return json_text(info); }
std::string engine_option_json(const EngineOption& option) { return json_text(option); }

JsonAnswer preflight_report_json(const PreflightReport& report) {
    // The text road replaces bad bytes; a path must fail the answer instead.
    for (const PathCheck& check : report.resource_checks) {
        // The first bad path in either list ends the answer; the error does not say which one it
        // was.
        if (!is_valid_utf8(check.path)) return std::unexpected(std::string(kJsonPathNotUtf8));
    }
    for (const ArtifactPath& artifact : report.artifact_paths) {
        if (!is_valid_utf8(artifact.path)) return std::unexpected(std::string(kJsonPathNotUtf8));
    }
    return json_text(report);
}

std::string compliance_report_json(const ComplianceReport& report) { return json_text(report); }

}  // namespace vantorelle
