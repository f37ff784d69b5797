#include "base/VLogEventSource.h"

#include <gtest/gtest.h>

namespace {

TEST(VLogEventSource, MessagesFillTheirInsertionStrings) {
  EXPECT_EQ(VLogEventSource::FormatMessage(100, {"VELKORDKSERVER"}),
            "Service named [VELKORDKSERVER] successfully installed.");
  EXPECT_EQ(VLogEventSource::FormatMessage(101, {"/srv/%1"}), "Cant create LOG files in path /srv/%1.");
}

}  // namespace
