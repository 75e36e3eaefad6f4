add_executable(qmd-service-bench ${CMAKE_CURRENT_LIST_DIR}/service_bench.cpp)
target_link_libraries(qmd-service-bench PRIVATE service)
# The request mode measures each request in a fresh service process.
target_compile_definitions(qmd-service-bench PRIVATE QMD_SERVICE_CHILD="$<TARGET_FILE:qmd-service-child>")
add_dependencies(qmd-service-bench qmd-service-child)
