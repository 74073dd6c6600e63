# Long replies: the first picture of a saved chat with one long reply (murlo -snapshot) and the
# wheel steps through it, against the anchor's program and probe (scripts/bench builds them
# from the anchor's tree with this bench source). The probe runs each case in a process of its
# own.
add_executable(reply_probe ${CMAKE_CURRENT_SOURCE_DIR}/reply_probe.cpp)
target_include_directories(reply_probe PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(reply_probe PRIVATE murlo_app murlo_storage kivo kivo_ui)
