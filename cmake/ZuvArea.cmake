# Helpers shared by the areas' CMakeLists.txt files.

# Flags every target of ours gets.
add_library(zuv_options INTERFACE)
target_compile_options(zuv_options INTERFACE -Wall -Wextra -Wpedantic -Wshadow
                       -Wnon-virtual-dtor -Wno-missing-field-initializers)
if(ZUV_WERROR)
  target_compile_options(zuv_options INTERFACE -Werror)
endif()
if(ZUV_SANITIZE)
  target_compile_options(zuv_options INTERFACE -fsanitize=address,undefined
                         -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(zuv_options INTERFACE -fsanitize=address,undefined)
endif()
if(ZUV_TSAN)
  # -O1: ThreadSanitizer slows unoptimised code several times over.
  target_compile_options(zuv_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer -O1)
  target_link_options(zuv_options INTERFACE -fsanitize=thread)
endif()
if(ZUV_FUZZ)
  target_compile_options(zuv_options INTERFACE -fsanitize=fuzzer-no-link,address,undefined
                         -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(zuv_options INTERFACE -fsanitize=address,undefined)
endif()
target_include_directories(zuv_options INTERFACE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(zuv_options INTERFACE Threads::Threads)

# zuv_add_area(NAME [DEPS lib...] [PUBLIC_LIBS lib...])
# One static library zuv_NAME from every .cpp in the calling folder.
function(zuv_add_area name)
  cmake_parse_arguments(ARG "" "" "DEPS;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(zuv_${name} STATIC ${sources})
  target_link_libraries(zuv_${name} PUBLIC zuv_options ${ARG_DEPS} ${ARG_PUBLIC_LIBS}
                        PRIVATE ${ARG_PRIVATE_LIBS})
endfunction()

# The test files that run code on several threads (paths below tests/). A ThreadSanitizer
# build compiles and registers only these; the target zuv_threaded_tests builds them.
set(ZUV_THREADED_TESTS
    core/command_budget_test.cpp
    core/command_journal_test.cpp
    core/file_lock_test.cpp
    core/reentrant_lock_test.cpp
    core/run_control_test.cpp
    core/runner_journal_test.cpp
    core/runner_test.cpp
    android/adb_client_test.cpp
    android/adb_recovery_test.cpp
    ldplayer/ldconsole_client_test.cpp
    ldplayer/ldplayer_setup_test.cpp
    targets/target_lock_test.cpp
    targets/target_process_test.cpp
    sim/device/adb_device_test.cpp
    android/integration/adb_server_it_test.cpp)
if(ZUV_TSAN)
  add_custom_target(zuv_threaded_tests)
endif()

# zuv_add_tests(NAME [LIBS lib...] [SOURCES glob...] [PROPERTIES prop value...])
# One GoogleTest executable NAME from the given globs (default: *_test.cpp here).
# In a ThreadSanitizer build it holds only the threaded test files among them; without
# any, it is left out of the build and registers no tests.
function(zuv_add_tests name)
  cmake_parse_arguments(ARG "" "" "LIBS;SOURCES;PROPERTIES" ${ARGN})
  if(NOT ARG_SOURCES)
    set(ARG_SOURCES *_test.cpp)
  endif()
  set(globs)
  foreach(g IN LISTS ARG_SOURCES)
    list(APPEND globs ${CMAKE_CURRENT_SOURCE_DIR}/${g})
  endforeach()
  file(GLOB sources CONFIGURE_DEPENDS ${globs})
  if(NOT sources)
    return()
  endif()
  set(exclude)
  if(ZUV_TSAN)
    set(threaded)
    foreach(source IN LISTS sources)
      file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR}/tests ${source})
      if(relative IN_LIST ZUV_THREADED_TESTS)
        list(APPEND threaded ${source})
      endif()
    endforeach()
    if(threaded)
      set(sources ${threaded})
      add_dependencies(zuv_threaded_tests ${name})
    else()
      # Kept as a target so that the area's settings on it still apply.
      set(exclude EXCLUDE_FROM_ALL)
    endif()
  endif()
  add_executable(${name} ${exclude} ${sources})
  target_link_libraries(${name} PRIVATE zuv_options ${ARG_LIBS} GTest::gtest GTest::gmock
                        GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    ZUV_SOURCE_DIR="${PROJECT_SOURCE_DIR}" ZUV_BINARY_DIR="${PROJECT_BINARY_DIR}")
  if(exclude)
    return()
  endif()
  if(ARG_PROPERTIES)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${ARG_PROPERTIES})
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
  endif()
endfunction()
