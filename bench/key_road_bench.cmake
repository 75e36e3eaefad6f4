if(TARGET benchmark::benchmark)
  add_executable(qmd-key-road-bench ${CMAKE_CURRENT_LIST_DIR}/key_road_bench.cpp)
  target_link_libraries(qmd-key-road-bench PRIVATE bridge desktop_sim engine benchmark::benchmark)
endif()
