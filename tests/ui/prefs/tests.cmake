# The preferences tests drive the offscreen window with QtTest's keys.
find_package(Qt6 REQUIRED COMPONENTS Test)
target_link_libraries(prefs_pref_screen PRIVATE Qt6::Test)
