/*
 * Checks that the tool run without arguments prints its usage on standard output and fails.
 */
#include <gtest/gtest.h>

#include "tests/support/process.h"

TEST(CommandLine, NoArgumentsGivesUsage) {
  const child_result r = run_b64({});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "You forgot something, dear user.\nHave you tried b64 [-e/-d] infile outfile?");
  EXPECT_EQ(r.err, "");
}
