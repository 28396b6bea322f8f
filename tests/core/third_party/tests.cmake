# The stand-in program the game-launch tests copy under the names of Arma 3,
# Steam, the BattlEye starter and the TeamSpeak client.
add_executable(zv_standin_game ${CMAKE_SOURCE_DIR}/tools/demo/standin_game.c)
target_link_libraries(zv_standin_game PRIVATE SDL2::SDL2 Threads::Threads)
foreach(t third_party_launch third_party_arma third_party_teamspeak third_party_headtracking
          third_party_host_system)
  if(TARGET ${t})
    add_dependencies(${t} zv_standin_game)
    target_compile_definitions(${t} PRIVATE ZV_STANDIN_GAME="$<TARGET_FILE:zv_standin_game>")
  endif()
endforeach()
