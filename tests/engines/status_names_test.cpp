// The status-name table: a status prints by name, one both engines share by
// its engine-wide name, and a value outside the table as hex.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "engines/status_names.h"

namespace {

TEST(EngineStatusText, NamesAndUnknownValues) {
  struct Case {
    EngineStatus status;
    const char* text;
  };
  const Case cases[] = {
      {kDecoderOk, "kEngineOk"},  // shared by both engines
      {kEncoderOutOfMemory, "kEngineOutOfMemory"},
      {kDecoderNeedMoreInput, "kDecoderNeedMoreInput"},
      {kEncoderFlushed, "kEncoderFlushed"},
      {0x81010099u, "0x81010099"},
      {0x00000001u, "0x00000001"},
  };
  for (const Case& c : cases) EXPECT_EQ(EngineStatusText(c.status), c.text) << std::hex << c.status;
}

// A value named twice would print whichever name comes first.
TEST(EngineStatusText, EachValueOnce) {
  std::set<EngineStatus> seen;
  for (const EngineStatusName& entry : kEngineStatusNames)
    EXPECT_TRUE(seen.insert(entry.status).second) << entry.name << " repeats a value";
}

}  // namespace
