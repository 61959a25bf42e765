#pragma once
// The text form of the records events carry, for JSON text written around
// them (command results, the snapshot): each record is one compact object,
// keys in their fixed order, absent values as events/fields.hpp marks them.
// The writers walk the same field lists as LoggedEvent::serialize, so a
// record reads the same inside a log line and inside a command result.
//
// Unlike serialize, these never fail: a required float that is not finite
// is written as null here.

#include "events/event.hpp"

namespace vantorelle {

class JsonTextWriter;  // json/text.hpp

void write_json(JsonTextWriter& w, const GameResult& record);
void write_json(JsonTextWriter& w, const EvalInfo& record);
void write_json(JsonTextWriter& w, const OpeningInfo& record);
void write_json(JsonTextWriter& w, const StandingRow& record);
void write_json(JsonTextWriter& w, const TieBreakValue& record);
void write_json(JsonTextWriter& w, const Crosstable& record);
void write_json(JsonTextWriter& w, const CrosstableCell& record);
void write_json(JsonTextWriter& w, const HardwareProfile& record);
void write_json(JsonTextWriter& w, const ResourcePlan& record);
void write_json(JsonTextWriter& w, const ParticipantResources& record);
void write_json(JsonTextWriter& w, const HumanPlayerEvent& record);
void write_json(JsonTextWriter& w, const HumanPairingEvent& record);
void write_json(JsonTextWriter& w, const HumanResultEvent& record);

}  // namespace vantorelle
