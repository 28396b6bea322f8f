# A helper process that crashes on request, for the crash-report tests.
add_executable(errors_crash_helper ${dir}/crash_helper.cpp)
target_link_libraries(errors_crash_helper PRIVATE zv_core)
add_dependencies(errors_error_format errors_crash_helper)
target_compile_definitions(errors_error_format PRIVATE
  ZV_CRASH_HELPER="$<TARGET_FILE:errors_crash_helper>")
