// Shared fixture of the component tests: the component globals made fresh
// for each test (and freed after it, which shuts the engine down), a
// database component on a fresh directory, and a table of every data type
// created through a table component.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "components/tessel_database.h"
#include "components/tessel_session.h"
#include "components/tessel_session_list.h"
#include "components/tessel_table.h"
#include "tests/support/temp_dir.h"

namespace tessel::testing {

class TComponentTest : public ::testing::Test {
 protected:
  TComponentTest() {
    InitializeTesselComponents();
    owner_ = std::make_unique<TComponent>(nullptr);
    database_ = new TTesselDatabase(owner_.get());
    database_->SetDatabaseName("TestDb");
    database_->SetDirectory(dir_.Path());
  }
  ~TComponentTest() override {
    owner_.reset();
    FinalizeTesselComponents();
  }

  TTesselTable* NewTable(const std::string& name, TComponent* owner = nullptr) {
    auto* table = new TTesselTable(owner != nullptr ? owner : owner_.get());
    table->SetDatabaseName("TestDb");
    table->SetTableName(name);
    return table;
  }

  // "Everything": one field of each type, a primary index on Id, "ByName"
  // (case-insensitive) and "ByGroup" (Grp;Name).
  TTesselTable* CreateEverything(const std::string& name = "Everything") {
    TTesselTable* table = NewTable(name);
    TFieldDefs& defs = table->FieldDefs();
    defs.Add("Id", ftAutoInc);
    defs.Add("Name", ftString, 20);
    defs.Add("Grp", ftInteger);
    defs.Add("Small", ftSmallint);
    defs.Add("Count", ftWord);
    defs.Add("Flag", ftBoolean);
    defs.Add("Amount", ftFloat);
    defs.Add("Price", ftCurrency);
    defs.Add("Exact", ftBCD, 2);
    defs.Add("Day", ftDate);
    defs.Add("Clock", ftTime);
    defs.Add("Stamp", ftDateTime);
    defs.Add("Raw", ftBytes, 4);
    defs.Add("VarRaw", ftVarBytes, 6);
    defs.Add("Big", ftLargeint);
    defs.Add("Notes", ftMemo);
    defs.Add("Data", ftBlob);
    table->IndexDefs().Add("", "Id", ixPrimary);
    table->IndexDefs().Add("ByName", "Name", ixCaseInsensitive);
    table->IndexDefs().Add("ByGroup", "Grp;Name", 0);
    table->CreateTable();
    return table;
  }

  // Appends `count` records through the component: record i has Name
  // "N<i>", Grp i % 3, and every other field a value derived from i; odd
  // records leave Amount and Notes null.
  static void Fill(TTesselTable& table, int count) {
    for (int i = 1; i <= count; ++i) {
      table.Append();
      table.FieldByName("Name").SetAsString("N" + std::to_string(i));
      table.FieldByName("Grp").SetAsInteger(i % 3);
      table.FieldByName("Small").SetAsInteger(-i);
      table.FieldByName("Count").SetAsInteger(i * 7);
      table.FieldByName("Flag").SetAsBoolean(i % 2 == 0);
      if (i % 2 == 0) table.FieldByName("Amount").SetAsFloat(i * 1.5);
      table.FieldByName("Price").SetAsFloat(i * 0.25);
      table.FieldByName("Exact").SetAsString(std::to_string(i) + ".25");
      table.FieldByName("Day").SetAsDateTime(EncodeDate(2020, 1, 1) + i);
      table.FieldByName("Clock").SetAsDateTime(EncodeTime(i % 24, i % 60, 0, 0));
      table.FieldByName("Stamp").SetAsDateTime(EncodeDate(2021, 6, 1) + i + 0.5);
      table.FieldByName("Raw").SetAsString(std::string("r") + static_cast<char>('0' + i % 10) +
                                           "xy");
      table.FieldByName("VarRaw").SetAsString("vb" + std::to_string(i % 10));
      table.FieldByName("Big").SetAsLargeInt(int64_t{1} << 40 | i);
      if (i % 2 == 0) table.FieldByName("Notes").SetAsString(std::string(600 + i, 'm'));
      table.FieldByName("Data").SetAsString(std::string(3, static_cast<char>(i)));
      table.Post();
    }
  }

  TTempDir dir_;
  std::unique_ptr<TComponent> owner_;
  TTesselDatabase* database_ = nullptr;
};

}  // namespace tessel::testing
