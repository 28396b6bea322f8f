# The helper program the platform tests start (also built for Windows by
# tests/windows).
add_executable(zv_probe ${CMAKE_CURRENT_LIST_DIR}/probe/zv_probe.cpp)
target_link_libraries(zv_probe PRIVATE zv_platform)
foreach(t platform_system_processes platform_process_launcher platform_admin)
  if(TARGET ${t})
    add_dependencies(${t} zv_probe)
    target_compile_definitions(${t} PRIVATE ZV_PROBE_EXE="$<TARGET_FILE:zv_probe>")
  endif()
endforeach()
