# Builds each fuzz target with a small main() that feeds it every file kept in
# fuzz/regressions/<name>/, so past crashes stay fixed in the normal test run.
# The picture decoder's replay also runs over the program's own pictures.
find_package(JPEG)
file(GLOB _oxt_fuzz_sources ${PROJECT_SOURCE_DIR}/fuzz/fuzz_*.cpp)
foreach(src ${_oxt_fuzz_sources})
  get_filename_component(base ${src} NAME_WE)
  string(REGEX REPLACE "^fuzz_" "" name ${base})
  set(_oxt_replay_inputs ${PROJECT_SOURCE_DIR}/fuzz/regressions/${name})
  if(name STREQUAL "jpeg")
    if(NOT JPEG_FOUND)
      continue()
    endif()
    add_executable(replay_${name} ${src} ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp
                   ${PROJECT_SOURCE_DIR}/gui/jpeg_decode.cpp)
    target_include_directories(replay_${name} PRIVATE ${PROJECT_SOURCE_DIR})
    target_link_libraries(replay_${name} PRIVATE JPEG::JPEG)
    list(APPEND _oxt_replay_inputs ${PROJECT_SOURCE_DIR}/resources/pictures)
  else()
    add_executable(replay_${name} ${src} ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp)
    target_link_libraries(replay_${name} PRIVATE oxtavel_engine)
  endif()
  add_test(NAME replay_${name} COMMAND replay_${name} ${_oxt_replay_inputs})
endforeach()
