add_executable(qmd-hostile-bench ${CMAKE_CURRENT_LIST_DIR}/hostile_bench.cpp)
target_link_libraries(qmd-hostile-bench PRIVATE imp engine storage)
