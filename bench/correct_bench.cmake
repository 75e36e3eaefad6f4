if(TARGET benchmark::benchmark)
  add_executable(qmd-correct-bench ${CMAKE_CURRENT_LIST_DIR}/correct_bench.cpp)
  target_link_libraries(qmd-correct-bench PRIVATE engine benchmark::benchmark)
endif()
