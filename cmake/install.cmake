# Bundle layout produced by `cmake --install`:
#   <prefix>/ZV_Launcher            the executable
#   <prefix>/build.sha1             the source revision it was built from
#   <prefix>/resources/...          the selected community's resources
#   <prefix>/common_resources/...   layouts shared by every community
# The executable recognises this layout (a build.sha1 or resources directory
# beside it, no checkout around it) as bundle mode.
install(TARGETS ZV_Launcher RUNTIME DESTINATION .)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/resources/${ZV_CONFIG_DIR}/ DESTINATION resources)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/common_resources/ DESTINATION common_resources)
install(FILES ${CMAKE_BINARY_DIR}/build.sha1 DESTINATION . OPTIONAL)
