#pragma once
// Reading a test's JSON text, failing the test when it does not parse.
#include <gtest/gtest.h>

#include <string>

#include "show/json.h"

inline JsonValue parse(const std::string& text) {
  JsonValue v;
  std::string error;
  EXPECT_TRUE(json_parse(text, v, error)) << error << " in " << text;
  return v;
}
