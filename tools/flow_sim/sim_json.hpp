// JSON forms of the simulator's config and state, for its control endpoints
// and the pages' scripts.
#pragma once
#include <nlohmann/json.hpp>

#include "flow_sim.hpp"

namespace clipmill::sim {

nlohmann::json config_to_json(const SimConfig& c);
// Applies the fields present in `j` over `base`; throws on a wrong type or an
// unknown enum text.
SimConfig config_from_json(const nlohmann::json& j, SimConfig base);
nlohmann::json state_to_json(const SimState& s);

const char* changelog_name(Changelog c);
const char* button_kind_name(ButtonKind k);

}  // namespace clipmill::sim
