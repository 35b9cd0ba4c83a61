#pragma once
// The fleet summary as text for people and as JSON for tools. Every text in it has been cut and
// cleaned to printable ASCII when it was read (reportText); the JSON escapes it all the same.
#include <string>

#include "fleet_tally.h"

namespace zul {

std::string fleetText(const FleetSummary& summary);
std::string fleetJson(const FleetSummary& summary);

// "2026-12-14 03:37:39 UTC"
std::string utcTimeText(int64_t seconds);

}  // namespace zul
