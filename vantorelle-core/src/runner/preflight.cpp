/*
 * Collects what can be learned about a tournament before it starts into one report: blocking
 * errors, warnings, passed checks, the planned game count and the paths to be written.
 * run_preflight sets the order: folder and artifact checks come first, then human tournaments take
 * a short branch, while engine tournaments must pass validation before resources, executables,
 * schedule, tablebases and books are looked at. The checks append to the shared report and do not
 * stop one another, so a user can see several problems at once. The finished report is rendered as
 * plain text or as JSON.
 */
#include "runner/preflight.hpp"

#include <limits>
#include <utility>

#include <fmt/format.h>

#include "chess/tablebase.hpp"
#include "config/resolved_engine.hpp"
#include "events/text_form.hpp"
#include "json/text.hpp"
#include "openings/polyglot.hpp"
#include "runner/path_checks.hpp"
#include "runner/resources.hpp"
#include "schedule/scheduler.hpp"
#include "trf/bbp_pairing.hpp"
#include "validation/validate.hpp"

namespace vantorelle {

namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Saturates instead of wrapping, so an absurd setting shows as a huge count and not as a small,
// believable one.
std::uint64_t mul(std::uint64_t a, std::uint64_t b) {
    std::uint64_t out = 0;
    return __builtin_mul_overflow(a, b, &out) ? kMax : out;
}

// The empty product is 1. A zero factor gives 0 even after an earlier step has saturated, as kMax
// times 0 does not overflow.
std::uint64_t mul(std::initializer_list<std::uint64_t> factors) {
    std::uint64_t out = 1;
    for (const std::uint64_t f : factors) out = mul(out, f);
    return out;
}

// Unsigned subtraction would wrap for small fields: 0 entrants minus 1 must give 0, not kMax.
std::uint64_t sub_floor(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

constexpr std::string_view kFixConfig = "Correct the named configuration field and run validate again.";
constexpr std::string_view kFixHumanConfig = "Correct the named human tournament field and validate again.";
constexpr std::string_view kFixResource = "Fix the resource path or contents and validate again.";

std::string engine_field(std::size_t index, std::string_view key) { return fmt::format("engine[{}].{}", index, key); }

// The `cmd` as the file gives it for entry `index` (the `each` default
// merged in), for messages: resolution may have made it absolute.
std::string configured_cmd(const TournamentConfig& config, std::size_t index, const ResolvedEngine& engine) {
    if (index < config.engine.size() && config.engine[index].cmd) return *config.engine[index].cmd;
    if (config.each && config.each->cmd) return *config.each->cmd;
    return engine.cmd;
}

OpeningSummary first_opening_summary(const TournamentConfig& config) {
    // Without an openings section the variant's name is the source. The count stays empty in each
    // branch here, because check_schedule fills it once a scheduler has been built.
    if (!config.openings) return {std::string(to_word(config.variant)), std::nullopt, false, "not_applicable"};
    const OpeningsConfig& openings = *config.openings;
    if (openings.genfens) return {"genfens " + *openings.genfens, std::nullopt, true, "generated"};
    return {openings.file ? openings.file->string() : "missing opening file", std::nullopt, false,
            std::string(to_word(openings.order))};
}

void check_pairing_engine(PreflightReport& report, const TournamentConfig& config) {
    // The built-in solver needs no outside program, so there is nothing to resolve and the warning
    // is the whole result.
    if (config.dutch_backend == DutchPairingBackend::BuiltinPreview) {
        add_warning_finding(report, "pairing.preview_backend", "dutch-backend",
                            "the internal Dutch solver is a non-rated preview, not the official C1-C21 candidate "
                            "sequence",
                            "Use `dutch-backend = \"bbp-pairings\"` for production FIDE Dutch pairings.");
        return;
    }
    const std::string program = pairing_program(config);
    // With no base given, a program with a relative folder is looked up from the current folder,
    // and a bare name on PATH.
    if (auto resolved = resolve_executable(program, std::nullopt)) {
        report.resource_checks.push_back({"pairing_engine", std::move(*resolved), "resolved bbpPairings executable", true});
    } else {
        add_error_finding(report, "pairing.engine_missing", "pairing-engine",
                          fmt::format("bbpPairings executable '{}' cannot be resolved", program),
                          "Install bbpPairings or choose its executable in Swiss tournament setup.");
    }
}

void check_human(PreflightReport& report, const TournamentConfig& config) {
    auto players = validate_human(config);
    if (!players) {
        add_error_finding(report, "config.invalid", "tournament", players.error().message(),
                          std::string(kFixHumanConfig));
        return;
    }
    for (const HumanPlayerConfig& player : *players) report.resolved_participants.push_back(player.name);
    // Halving drops the remainder, since an odd player has no opponent in a round: 9 players over
    // 5 rounds plan 4 * 5 = 20 games.
    report.planned_games = mul(players->size() / 2, config.rounds);
    report.opening_summary = {"not applicable", std::nullopt, false, "not_applicable"};
    check_pairing_engine(report, config);
    add_warning_finding(report, "human.fide_endorsement", "pairing-system",
                        "FIDE Dutch 2026 rules are selected, but this application has not been endorsed by FIDE as a "
                        "Tournament Handler Program",
                        "Independently verify pairings before using them in an officially rated event.");
}

void check_resources(PreflightReport& report, const TournamentConfig& config,
                     const std::vector<ResolvedEngine>& engines) {
    // The hardware comes from the report, so run_preflight must store it before this call. When
    // planning fails, report.resource_plan stays empty.
    auto plan = plan_resources(config.resources, engines, config.concurrency, report.hardware);
    if (!plan) {
        add_error_finding(report, "resources.invalid", "resources", plan.error().message(),
                          "Increase the resource budget or lower the per-engine reservations.");
        return;
    }
    // Only a budget above the host's count warns: 16 threads on 16 logical CPUs pass, 17 do not.
    // Without a thread capacity there is nothing to compare.
    if (plan->affinity == AffinityMode::Off && plan->thread_capacity &&
        report.hardware.logical_cpus < *plan->thread_capacity) {
        add_warning_finding(report, "resources.cpu_oversubscription", "resources.max-threads",
                            fmt::format("the thread budget exceeds the host's {} available logical CPUs",
                                        report.hardware.logical_cpus),
                            "Lower max-threads unless intentional CPU oversubscription is part of the test.");
    }
    if (plan->memory_capacity_mb && report.hardware.physical_memory_mb &&
        *report.hardware.physical_memory_mb < *plan->memory_capacity_mb) {
        add_warning_finding(report, "resources.memory_exceeds_host", "resources.max-memory-mb",
                            fmt::format("the memory budget ({} MiB) exceeds installed physical memory ({} MiB)",
                                        *plan->memory_capacity_mb, *report.hardware.physical_memory_mb),
                            "Lower max-memory-mb so the admission limit protects this host from paging or "
                            "allocation failure.");
    }
    // Moved last, because the comparisons above still read the plan.
    report.resource_plan = std::move(*plan);
}

void check_engine_executables(PreflightReport& report, const TournamentConfig& config,
                              const std::vector<ResolvedEngine>& engines) {
    for (std::size_t i = 0; i < engines.size(); ++i) {
        const ResolvedEngine& engine = engines[i];
        // The engine's own folder is the base for a relative command such as "bin/x"; a bare name
        // ignores it and goes to PATH.
        const std::optional<std::string> base =
            engine.dir ? std::optional<std::string>(engine.dir->string()) : std::nullopt;
        if (auto resolved = resolve_executable(engine.cmd, base)) {
            report.resource_checks.push_back({"engine_executable", std::move(*resolved),
                                              fmt::format("resolved executable for {}", engine.name), true});
        } else {
            add_error_finding(report, "engine.executable_missing", engine_field(i, "cmd"),
                              fmt::format("engine executable '{}' cannot be resolved", configured_cmd(config, i, engine)),
                              "Choose an existing executable or use a command available on PATH.");
        }
    }
}

void check_schedule(PreflightReport& report, const TournamentConfig& config,
                    const std::vector<ResolvedEngine>& engines) {
    // In this branch the count comes from the raw settings, so zeros are raised to 1: a match
    // without a sprt section, with rounds 3 and games 0, counts 3 * 1 = 3. The opening count stays
    // empty, as no suite is loaded.
    if (config.openings && config.openings->genfens) {
        // Generating the openings would start an engine: no scheduler.
        report.planned_games =
            planned_game_count(config.format, engines.size(), std::max(config.games, 1u), std::max(config.rounds, 1u),
                               std::max<std::uint64_t>(config.seeds, 1), config.sprt);
        add_warning_finding(report, "openings.generation_at_start", "openings.genfens",
                            "genfens launches the first engine only after preflight commits the run",
                            "Probe the first engine beforehand if generation support is uncertain.");
        return;
    }
    const bool scheduled = config.format == FormatKind::Scheduled;
    // An absent seed is replaced by 0 for this trial scheduler only; report.seed_policy still says
    // that the run will generate one.
    auto scheduler = Scheduler::from_config(config, engines, config.seed.value_or(0));
    if (!scheduler) {
        // The same failure is filed under a different field by format: a scheduled tournament
        // points the user to the pairings file, the others to the openings.
        if (scheduled) {
            add_error_finding(report, "pairings.invalid", "pairings-file", scheduler.error().message(),
                              std::string(kFixResource));
        } else {
            add_error_finding(report, "openings.invalid", "openings", scheduler.error().message(),
                              std::string(kFixResource));
        }
        return;
    }
    // The figures are read back from the scheduler and not from the config, so the count rests on
    // the values it settled on. For the scheduled format this gives no number, and the batch below
    // supplies it.
    report.planned_games = planned_game_count(scheduler->format(), scheduler->participant_count(), scheduler->games(),
                                              scheduler->rounds(), scheduler->seeds(), config.sprt);
    report.opening_summary.count = scheduler->suite_size();
    if (scheduled) {
        // Building the scheduler can succeed while a pairing is still wrong, so one batch is drawn
        // to bring such errors out. The scheduler is local to this function and is dropped
        // afterwards. An error, no batch and a batch are three separate outcomes, and only the
        // last one sets the count.
        auto batch = scheduler->next_games({});
        if (!batch) {
            add_error_finding(report, "pairings.invalid", "pairings-file", batch.error().message(),
                              "Correct the referenced line and validate again.");
        } else if (!*batch) {
            add_error_finding(report, "pairings.empty", "pairings-file",
                              "the scheduled pairing source produced no games", "Add at least one valid pairing.");
        } else {
            report.planned_games = (*batch)->size();
        }
    }
    if (config.openings && config.openings->file) {
        report.resource_checks.push_back({"openings", config.openings->file->string(),
                                          fmt::format("loaded {} opening(s)", report.opening_summary.count.value_or(0)),
                                          true});
    }
}

// All paths are checked in one call, so a failure gives a single finding and no passed checks,
// even if one path alone is at fault.
void check_tablebases(PreflightReport& report, const TbConfig& tb) {
    std::vector<std::string> paths;
    paths.reserve(tb.path.size());
    for (const auto& path : tb.path) paths.push_back(path.string());
    // Loads the tables as a run would, except under a running tournament.
    if (auto checked = tablebase_check(paths); !checked) {
        add_error_finding(report, "tablebase.invalid", "tb.path", checked.error().message(),
                          "Choose directories containing readable Syzygy tables.");
        return;
    }
    for (const std::string& path : paths) {
        report.resource_checks.push_back({"tablebase", path, "tablebase directory loaded", true});
    }
}

// Books are opened only to prove that they load, and the result is dropped at once. A bad book
// shared by two engines is reported for both, as the field name carries the engine's index.
void check_books(PreflightReport& report, const std::vector<ResolvedEngine>& engines) {
    for (std::size_t i = 0; i < engines.size(); ++i) {
        if (!engines[i].book) continue;
        const std::filesystem::path& book = *engines[i].book;
        if (auto opened = PolyglotBook::open(book); !opened) {
            add_error_finding(report, "engine_book.invalid", engine_field(i, "book"), opened.error().message(),
                              "Choose a readable Polyglot book or remove the book setting.");
        } else {
            report.resource_checks.push_back({"engine_book", book.string(), "Polyglot book loaded", true});
        }
    }
}

}  // namespace

void add_error_finding(PreflightReport& report, std::string code, std::string field, std::string problem,
                       std::string remediation) {
    ValidationFinding finding{std::move(code), std::move(field), std::move(problem), std::move(remediation),
                              FindingSeverity::Error};
    // Several checks can end at the same folder: two artifacts below one read-only parent give
    // equal findings, and the first is enough. Warnings are appended without this test.
    for (const ValidationFinding& listed : report.blocking_errors) {
        if (listed == finding) return;
    }
    report.blocking_errors.push_back(std::move(finding));
}

void add_warning_finding(PreflightReport& report, std::string code, std::string field, std::string problem,
                         std::string remediation) {
    report.warnings.push_back({std::move(code), std::move(field), std::move(problem), std::move(remediation),
                               FindingSeverity::Warning});
}

std::optional<std::uint64_t> planned_game_count(FormatKind format, std::uint64_t participants, std::uint32_t games,
                                                std::uint32_t rounds, std::uint64_t seeds,
                                                const std::optional<SprtConfig>& sprt) {
    const std::uint64_t n = participants;
    switch (format) {
        case FormatKind::Match:
            if (sprt) {
                // With a sprt section, rounds and games do not enter the count, and an absent
                // limit counts as 20000. An odd limit is rounded up to an even number, so 101
                // becomes 102. kMax is odd too but is kept, as adding 1 would wrap to 0.
                if (!sprt->max_games) return 20000;
                const std::uint64_t max_games = *sprt->max_games;
                return max_games % 2 == 0 || max_games == kMax ? max_games : max_games + 1;
            }
            return mul(rounds, games);
        // Each pair is counted once: 6 entrants give 3 * 5 = 15 and 5 give 5 * 2 = 10, then times
        // rounds and games. Halving at the end would give a wrong figure once the product had
        // saturated.
        case FormatKind::RoundRobin:
        case FormatKind::Pyramid:
            // n (n - 1) is even, so halving first cannot lose a game.
            return mul({n % 2 == 0 ? n / 2 : n, n % 2 == 0 ? sub_floor(n, 1) : sub_floor(n, 1) / 2, rounds, games});
        case FormatKind::DoubleRoundRobin: return mul({n, sub_floor(n, 1), rounds, games});
        // Seeds are paired with the non-seeds only: 5 entrants with 2 seeds give 3 * 2 = 6, and a
        // seed count at or above the number of entrants gives 0.
        case FormatKind::Gauntlet: return mul({sub_floor(n, seeds), seeds, rounds, games});
        case FormatKind::Swiss: return mul({n / 2, rounds, games});
        // These inputs do not settle the number for either format; check_schedule fills in the
        // scheduled case from the pairings themselves.
        case FormatKind::Knockout:
        case FormatKind::Scheduled: return std::nullopt;
    }
    return std::nullopt;
}

PreflightReport run_preflight(const TournamentConfig& config) {
    return run_preflight(config, capture_hardware_profile());
}

PreflightReport run_preflight(const TournamentConfig& config, const HardwareProfile& hardware) {
    PreflightReport report;
    // This default must match kDefaultRunDir, which choose_run_dir uses, or the report would
    // describe another folder than the run's.
    const std::string run_folder = config.output.dir ? config.output.dir->string() : "vantorelle-out";
    report.hardware = hardware;
    report.seed_policy = config.seed ? "configured" : "generated_at_start";
    report.opening_summary = first_opening_summary(config);
    report.artifact_paths = artifact_paths(config.output, run_folder);
    // Reads report.artifact_paths, so the list must be stored first. It runs before validation, so
    // folder problems show up even when the config is invalid.
    check_run_folder_and_artifacts(report, run_folder);

    // The human branch resolves no engines, so it skips the resource plan, executables, schedule,
    // tablebases and books.
    if (config.mode == TournamentMode::Human) {
        check_human(report, config);
        return report;
    }

    auto engines = validate(config);
    if (!engines) {
        add_error_finding(report, "config.invalid", "tournament", engines.error().message(), std::string(kFixConfig));
        // There are no resolved engines to go on with, so the report ends here and keeps the
        // folder findings already made.
        return report;
    }
    for (const ResolvedEngine& engine : *engines) report.resolved_participants.push_back(engine.name);

    check_resources(report, config, *engines);
    if (config.format == FormatKind::Swiss && config.pairing_system == SwissPairingSystem::FideDutch2026) {
        check_pairing_engine(report, config);
    }
    check_engine_executables(report, config, *engines);
    check_schedule(report, config, *engines);
    if (config.tb) check_tablebases(report, *config.tb);
    check_books(report, *engines);
    return report;
}

std::string preflight_text(const PreflightReport& report) {
    // Success depends on the errors alone; warnings are left out of this text and appear in the
    // JSON.
    if (report.blocking_errors.empty()) return "preflight succeeded";
    std::string out;
    for (const ValidationFinding& finding : report.blocking_errors) {
        if (!out.empty()) out += '\n';
        out += fmt::format("[{}] {}: {}\n  fix: {}", finding.code, finding.field, finding.problem, finding.remediation);
    }
    return out;
}

void write_json(JsonTextWriter& w, const ValidationFinding& finding) {
    w.begin_object();
    w.field("code", finding.code);
    w.field("severity", finding.severity);
    w.field("field", finding.field);
    w.field("problem", finding.problem);
    w.field("remediation", finding.remediation);
    w.end_object();
}

void write_json(JsonTextWriter& w, const PathCheck& check) {
    w.begin_object();
    w.field("kind", check.kind);
    w.field("path", check.path);
    w.field("ok", check.ok);
    w.field("detail", check.detail);
    w.end_object();
}

void write_json(JsonTextWriter& w, const ArtifactPath& artifact) {
    w.begin_object();
    w.field("kind", artifact.kind);
    w.field("path", artifact.path);
    w.end_object();
}

void write_json(JsonTextWriter& w, const OpeningSummary& summary) {
    w.begin_object();
    w.field("source", summary.source);
    w.field_nullable("count", summary.count);
    w.field("generation_required", summary.generation_required);
    w.field("selection", summary.selection);
    w.end_object();
}

void write_json(JsonTextWriter& w, const PreflightReport& report) {
    w.begin_object();
    w.field("schema_version", PreflightReport::kSchemaVersion);
    w.field("blocking_errors", report.blocking_errors);
    w.field("warnings", report.warnings);
    w.field("resolved_participants", report.resolved_participants);
    // Empty for knockouts, and when validation or the schedule failed before a count was made.
    w.field_nullable("planned_games", report.planned_games);
    w.field("seed_policy", report.seed_policy);
    w.field("opening_summary", report.opening_summary);
    w.field("resource_checks", report.resource_checks);
    w.field("artifact_paths", report.artifact_paths);
    w.field("hardware", report.hardware);
    // Set only when check_resources succeeds, so a human tournament never has a plan.
    w.field_omitted("resource_plan", report.resource_plan);
    w.end_object();
}

}  // namespace vantorelle
