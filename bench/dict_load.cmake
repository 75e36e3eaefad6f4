add_executable(qmd-dict-load ${CMAKE_CURRENT_LIST_DIR}/dict_load.cpp)
target_link_libraries(qmd-dict-load PRIVATE engine ZLIB::ZLIB)
