# The mod list's QML is shown in a window of its own.
find_package(Qt6 REQUIRED COMPONENTS Test)
target_link_libraries(mods_mod_list PRIVATE Qt6::Test)
