#include <gtest/gtest.h>

#include "core/json.h"

namespace morvane::json {
namespace {

TEST(JsonWriter, MapKeysInByteOrderRecordsInDeclaredOrder) {
  Value v = Map{{"b", 1}, {"a", Record{{"z", true}, {"y", nullptr}}}, {"B", "x"}};
  EXPECT_EQ(write(v), R"({"B":"x","a":{"z":true,"y":null},"b":1})");
}

}  // namespace
}  // namespace morvane::json
