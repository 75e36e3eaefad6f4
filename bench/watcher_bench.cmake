add_executable(qmd-watcher-bench ${CMAKE_CURRENT_LIST_DIR}/watcher_bench.cpp)
target_link_libraries(qmd-watcher-bench PRIVATE watcher engine)
