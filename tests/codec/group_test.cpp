#include <gtest/gtest.h>

#include <string>

#include "codec/base64.h"

TEST(Group, EncodesFoo) {
  EXPECT_EQ(std::string(b64_encode_group('f', 'o', 'o'), 4), "Zm9v");
}
