# Bundle layout produced by `cmake --install`:
#   <prefix>/ZV_Launcher            the executable
#   <prefix>/build.sha1             the source revision it was built from
#   <prefix>/resources/...          the selected community's resources
#   <prefix>/common_resources/...   layouts shared by every community
# The executable recognises this layout (common_resources beside it) as
# bundle mode.

# build.sha1 is written on every build (save_git_sha1_to_file); a checkout
# whose revision cannot be read gives no file and the bundle reports "N/A".
add_executable(save_build_sha1 ${CMAKE_SOURCE_DIR}/tools/save_build_sha1.cpp)
target_link_libraries(save_build_sha1 PRIVATE zv_core)
add_custom_target(build_sha1 ALL
  COMMAND save_build_sha1 ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/build.sha1
  BYPRODUCTS ${CMAKE_BINARY_DIR}/build.sha1
  COMMENT "Writing build.sha1")

install(TARGETS ZV_Launcher RUNTIME DESTINATION .)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/resources/${ZV_CONFIG_DIR}/ DESTINATION resources)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/common_resources/ DESTINATION common_resources)
install(FILES ${CMAKE_BINARY_DIR}/build.sha1 DESTINATION . OPTIONAL)
