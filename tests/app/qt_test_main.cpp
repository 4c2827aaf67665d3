// Test main for the window tests: one application object for the whole run,
// the program's own, so that errors escaping actions are caught as they are there.
#include <gtest/gtest.h>

#include "app/guarded_application.hpp"

int main(int argc, char** argv) {
    clipmill::app::GuardedApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
