// Tests run once per exit code source: each forces its source and skips
// where the machine does not offer it.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/linux/compat.h"

class EachExitCodeSource : public testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    if (GetParam() == EXIT_CODE_SOURCE_CONNECTOR && geteuid() != 0)
      GTEST_SKIP() << "the process connector needs root";
    ForceExitCodeSource(GetParam());
    if (ServingExitCodeSource() != GetParam())
      GTEST_SKIP() << ExitCodeSourceName(GetParam()) << " is not available here";
  }
  void TearDown() override { ForceExitCodeSource(EXIT_CODE_SOURCE_AUTOMATIC); }
};

inline std::string ExitCodeSourceTestName(const testing::TestParamInfo<int>& source) {
  switch (source.param) {
    case EXIT_CODE_SOURCE_PIDFD_INFO:
      return "PidfdInfo";
    case EXIT_CODE_SOURCE_CONNECTOR:
      return "Connector";
    default:
      return "NoOtherSource";
  }
}
