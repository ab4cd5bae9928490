// The dry run's report: the plan of a packing run as the lines it prints,
// in the current language, as code page 437 text.
#pragma once

#include <string>

#include "pack/pack_plan.h"

// For each volume its file name (from base_name, as the run names them)
// and size, flagged when larger than the target; then its entries in order,
// each with its data bytes and name, and where a file is split.
std::string PlanText(const PackPlan& plan, const std::string& base_name);

// Prints what the run prints at the item a plan stopped at.
void ReportPlanFailure(const PlanFailure& failure);
