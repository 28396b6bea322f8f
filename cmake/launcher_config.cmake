# Embeds the selected community's configuration set into the build.
#
# resources/config_select names the set: a directory resources/<name> holding
# launcher_config.json. Its content is compiled into the program
# (launcher_config_data.cpp in the build tree). Without config_select the
# program is built without a configuration and refuses to start with a
# message; resources/config_select.sample shows what to write there.
set(_select_file ${CMAKE_SOURCE_DIR}/resources/config_select)
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_select_file})
set(ZV_CONFIG_SELECT "")
set(ZV_CONFIG_JSON "")
if(EXISTS ${_select_file})
  file(STRINGS ${_select_file} _lines LIMIT_COUNT 1)
  string(STRIP "${_lines}" ZV_CONFIG_SELECT)
endif()
if(ZV_CONFIG_SELECT STREQUAL "")
  message(WARNING "resources/config_select is missing: the launcher will refuse to start. "
                  "Create it from resources/config_select.sample.")
  set(ZV_CONFIG_DIR "Zorvane")  # only for the install layout
else()
  set(ZV_CONFIG_DIR ${ZV_CONFIG_SELECT})
  set(_set_file ${CMAKE_SOURCE_DIR}/resources/${ZV_CONFIG_DIR}/launcher_config.json)
  if(NOT EXISTS ${_set_file})
    message(FATAL_ERROR "resources/config_select names '${ZV_CONFIG_DIR}', which has no launcher_config.json")
  endif()
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_set_file})
  file(READ ${_set_file} ZV_CONFIG_JSON)
endif()
set(ZV_CONFIG_DIR ${ZV_CONFIG_DIR} PARENT_SCOPE)
set(ZV_CONFIG_DATA_SOURCE ${CMAKE_BINARY_DIR}/generated/launcher_config_data.cpp)
configure_file(${CMAKE_SOURCE_DIR}/cmake/launcher_config_data.cpp.in ${ZV_CONFIG_DATA_SOURCE} @ONLY)
