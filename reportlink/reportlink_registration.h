// Registers the report link's components and their published properties
// with a class registry, so that form resources can create and set them
// ("object TestConnection: TKPDataSetConnection ... DataSet = TestTable").
#pragma once

#include "platform/framework/class_registry.h"

namespace tessel {

// Registers TKPDataSetConnection and TLumoProject. Safe to call more than
// once.
void RegisterReportLinkClasses(TClassRegistry& registry = TClassRegistry::Global());

}  // namespace tessel
