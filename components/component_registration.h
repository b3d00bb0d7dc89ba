// Registers the dataset components and their published properties with a
// class registry, so that form resources can create and set them
// ("object Table1: TTesselTable ... TableName = 'Test' ... Active = True").
#pragma once

#include "platform/framework/class_registry.h"

namespace tessel {

// Registers TTesselSession, TTesselDatabase, TTesselTable, TTesselQuery and
// TDataSource.
// Safe to call more than once.
void RegisterTesselComponents(TClassRegistry& registry = TClassRegistry::Global());

}  // namespace tessel
