# Widget tests drive the pointer and the keyboard with QtTest.
find_package(Qt6 REQUIRED COMPONENTS Test)
target_link_libraries(widgets_widgets PRIVATE Qt6::Test)
