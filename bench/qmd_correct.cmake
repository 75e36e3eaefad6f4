add_executable(qmd-correct ${CMAKE_CURRENT_LIST_DIR}/qmd_correct.cpp)
target_link_libraries(qmd-correct PRIVATE engine)
