# Builds each fuzz target with a small main() that feeds it every file kept in
# fuzz/regressions/<name>/, so past crashes stay fixed in the normal test run.
file(GLOB _oxt_fuzz_sources ${PROJECT_SOURCE_DIR}/fuzz/fuzz_*.cpp)
foreach(src ${_oxt_fuzz_sources})
  get_filename_component(base ${src} NAME_WE)
  string(REGEX REPLACE "^fuzz_" "" name ${base})
  add_executable(replay_${name} ${src} ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp)
  target_link_libraries(replay_${name} PRIVATE oxtavel_engine)
  add_test(NAME replay_${name}
    COMMAND replay_${name} ${PROJECT_SOURCE_DIR}/fuzz/regressions/${name})
endforeach()
