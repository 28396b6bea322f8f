# The window test drives the offscreen window with QtTest.
find_package(Qt6 REQUIRED COMPONENTS Test)
target_link_libraries(install_install_screen_ui PRIVATE Qt6::Test)
