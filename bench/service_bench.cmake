add_executable(qmd-service-bench ${CMAKE_CURRENT_LIST_DIR}/service_bench.cpp)
target_link_libraries(qmd-service-bench PRIVATE service)
