// A test program that finds a fault: the package's script must say so.
#include <gtest/gtest.h>

TEST(Fails, OnPurpose) { FAIL() << "made to fail, for the package's script to report"; }
