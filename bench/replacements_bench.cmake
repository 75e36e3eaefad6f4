if(TARGET benchmark::benchmark)
  add_executable(qmd-replacements-bench ${CMAKE_CURRENT_LIST_DIR}/replacements_bench.cpp)
  target_link_libraries(qmd-replacements-bench PRIVATE engine benchmark::benchmark)
endif()
