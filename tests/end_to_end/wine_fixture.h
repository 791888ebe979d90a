// A run of a Windows build's Tolvane.exe under its Wine: the build chosen by
// the test's parameter (32 or 64 bits), a scratch folder holding copies of
// Tolvane.exe and the worker, and the terminal the run may open there.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/end_to_end/terminal.h"
#include "tests/end_to_end/wine_build.h"

class WineRun : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override;
  void TearDown() override;
  // The worker launched in a terminal in the folder (see the worker's
  // launch role), with the arguments given.
  void Launch(TerminalSize size, const std::string& arguments);

  WineBuild build;
  std::string folder;
  Terminal terminal;
};

// The test names carry the width: Wine32/... and Wine64/..., which CTest
// labels wine32 and wine64.
#define TOLVANE_UNDER_BOTH_WINES(suite)                                      \
  INSTANTIATE_TEST_SUITE_P(Wine32, suite, ::testing::Values(32),             \
                           [](const auto&) { return std::string("i686"); }); \
  INSTANTIATE_TEST_SUITE_P(Wine64, suite, ::testing::Values(64),             \
                           [](const auto&) { return std::string("x86_64"); })
