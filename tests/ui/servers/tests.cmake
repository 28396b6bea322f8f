# The server list test moves and clicks the pointer with QtTest.
find_package(Qt6 REQUIRED COMPONENTS Test)
target_link_libraries(servers_server_list PRIVATE Qt6::Test)
