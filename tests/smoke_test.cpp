/*
 * Builds against the status view and checks that dialogMessage turns an empty string into an empty
 * string.
 */
#include <gtest/gtest.h>
#include "updater/status_view.h"
TEST(Smoke, Builds) { EXPECT_EQ(dialogMessage(""), ""); }
