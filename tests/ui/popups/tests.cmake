# Popup tests click buttons with QtTest.
find_package(Qt6 REQUIRED COMPONENTS Test)
target_link_libraries(popups_popups PRIVATE Qt6::Test)
