// The fixture of the in-process tests: a storage folder of its own, and a
// clean SDK stand-in (empty workstation, no call log, default message sink)
// after every test.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "SimControl.h"
#include "TempFolder.h"

namespace medit_sim::testing {

class SimTest : public ::testing::Test {
 protected:
  void TearDown() override {
    setCallLog("");
    setMessageSink(nullptr);
    loadWorkstation("{}", storage_.str());
  }

  void load(const nlohmann::json& workstation) {
    loadWorkstation(workstation.dump(), storage_.str());
  }

  TempFolder storage_;
};

}  // namespace medit_sim::testing
