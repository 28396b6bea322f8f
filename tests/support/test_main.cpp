// GoogleTest entry point shared by every test executable. A test file may
// define its own main instead (for example to create a QGuiApplication); the
// linker then takes that one, since this object is only pulled from the
// static library when main is still undefined.
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
