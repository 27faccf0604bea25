# The seed corpus of every harness (corpus/<name>/), replayed once through it
# as an ordinary test by a small driver: no clang or libFuzzer needed, only
# the header-only FuzzedDataProvider.h that LLVM ships (Debian's
# libclang-rt-dev).
file(GLOB ZELT_FDP_CANDIDATES /usr/lib/llvm-*/lib/clang/*/include /usr/lib/clang/*/include
     /usr/local/lib/clang/*/include)
find_path(ZELT_FUZZED_DATA_PROVIDER_INCLUDE fuzzer/FuzzedDataProvider.h PATHS ${ZELT_FDP_CANDIDATES})
if(NOT ZELT_FUZZED_DATA_PROVIDER_INCLUDE)
  message(WARNING "fuzzer/FuzzedDataProvider.h not found (scripts/install-deps.sh installs it): "
                  "the fuzz corpora are not replayed by the tests")
  return()
endif()
# Only that header: the rest of clang's include folder would stand in for the
# compiler's own headers.
configure_file(${ZELT_FUZZED_DATA_PROVIDER_INCLUDE}/fuzzer/FuzzedDataProvider.h
               ${CMAKE_CURRENT_BINARY_DIR}/fuzzed_data_provider/fuzzer/FuzzedDataProvider.h COPYONLY)
file(GLOB ZELT_FUZZ_HARNESSES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/fuzz_*.cpp)
foreach(harness ${ZELT_FUZZ_HARNESSES})
  get_filename_component(harness_name ${harness} NAME_WE)
  set(replay replay_${harness_name})
  add_executable(${replay} ${harness} ${CMAKE_CURRENT_LIST_DIR}/replay_main.cpp)
  target_include_directories(${replay} PRIVATE ${CMAKE_CURRENT_LIST_DIR})
  target_include_directories(${replay} SYSTEM PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/fuzzed_data_provider)
  target_link_libraries(${replay} PRIVATE zelt_restore zelt_backup zelt_remote zelt_settings zelt_database zelt_archive
                                          zelt_platform)
  add_test(NAME ${replay} COMMAND ${replay} ${CMAKE_CURRENT_LIST_DIR}/corpus/${harness_name})
  set_tests_properties(${replay} PROPERTIES LABELS fuzz TIMEOUT 120)
endforeach()
