# A launcher executable as a checkout without resources/config_select
# builds it: the same sources and libraries, with the embedded selection left
# empty by the same template cmake/launcher_config.cmake fills in. Its own
# definitions come before the core library on the link line, so the core's
# generated ones are not taken.
set(ZV_CONFIG_SELECT "")
set(ZV_CONFIG_JSON "")
set(ZV_CONFIG_DIR "(none)")
set(_unselected_data ${CMAKE_CURRENT_BINARY_DIR}/generated/unselected_launcher_config_data.cpp)
configure_file(${CMAKE_SOURCE_DIR}/cmake/launcher_config_data.cpp.in ${_unselected_data} @ONLY)
file(GLOB _launcher_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/launcher/*.cpp)
zv_filter_platform(_launcher_sources ${_launcher_sources})
qt_add_executable(ZV_Launcher_unselected ${_launcher_sources} ${_unselected_data})
target_link_libraries(ZV_Launcher_unselected PRIVATE zv_ui zv_uiplugin zv_core
  LibtorrentRasterbar::torrent-rasterbar CLI11::CLI11)
set_target_properties(ZV_Launcher_unselected PROPERTIES EXCLUDE_FROM_ALL ON INSTALL_RPATH "")
add_dependencies(app_config_select_missing ZV_Launcher_unselected)
target_compile_definitions(app_config_select_missing PRIVATE
  ZV_UNSELECTED_LAUNCHER_EXE="$<TARGET_FILE:ZV_Launcher_unselected>")
