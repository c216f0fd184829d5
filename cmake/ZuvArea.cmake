# Helpers shared by the areas' CMakeLists.txt files.

# Files per unit of a unity build; 0 compiles each target as one unit. The units' time goes
# mostly to instantiating and generating the JSON library's and GoogleTest's templates once
# per unit, so one unit per target builds in about 60 % of the processor time of units of
# eight; it also shows every clash of file-local names at once.
set(ZUV_UNITY_BATCH_SIZE 0 CACHE STRING "Files per unit of a unity build (0: all)")
# Off gives one compile command per source: the tree scripts/tidy checks, and the proof
# that every source compiles on its own.
option(ZUV_UNITY "Compile each target as unity units" ON)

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
# zuv_test_code_options(TARGET)
# The tests' own code keeps every sanitizer check, but an undefined-behaviour check traps
# in place instead of calling the runtime's reporter, which builds the test executables
# about 6 % faster (4 % of the dev tree). The trap ends the test with AddressSanitizer's
# report and stack, whose first frame names the line and column of the check (see
# tests/support/sanitizer_options.cpp). The code under test keeps the full reports.
function(zuv_test_code_options target)
  if(ZUV_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize-undefined-trap-on-error)
  endif()
endfunction()
if(ZUV_TSAN)
  # Unoptimised: the threaded tests wait on processes and sockets far more than they
  # compute, so -O1 doubles the build and saves nothing in the run. The preset's -g1 gives
  # the line tables its reports need.
  target_compile_options(zuv_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(zuv_options INTERFACE -fsanitize=thread)
endif()
if(ZUV_FUZZ)
  # -O0 and line tables only: the smoke runs are short (a fixed number of inputs), the
  # build is most of their time, and -O1 doubles it.
  target_compile_options(zuv_options INTERFACE -fsanitize=fuzzer-no-link,address,undefined
                         -fno-sanitize-recover=undefined -fno-omit-frame-pointer -O0
                         -gline-tables-only)
  target_link_options(zuv_options INTERFACE -fsanitize=address,undefined)
endif()
if(ZUV_LLD)
  target_link_options(zuv_options INTERFACE -fuse-ld=lld)
endif()
target_include_directories(zuv_options INTERFACE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(zuv_options INTERFACE Threads::Threads)

# zuv_unity_build(TARGET)
# Compiles the target as a unity build (see ZUV_UNITY_BATCH_SIZE): the units share the standard
# library's and the JSON library's parsing and instantiations, which dominate the build.
function(zuv_unity_build target)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ${ZUV_UNITY}
                        UNITY_BUILD_BATCH_SIZE ${ZUV_UNITY_BATCH_SIZE})
endfunction()

# zuv_add_area(NAME [DEPS lib...] [PUBLIC_LIBS lib...])
# One static library zuv_NAME from every .cpp in the calling folder.
function(zuv_add_area name)
  cmake_parse_arguments(ARG "" "" "DEPS;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(zuv_${name} STATIC ${sources})
  target_link_libraries(zuv_${name} PUBLIC zuv_options ${ARG_DEPS} ${ARG_PUBLIC_LIBS}
                        PRIVATE ${ARG_PRIVATE_LIBS})
  zuv_unity_build(zuv_${name})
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
    gui/event_queue_test.cpp
    gui/event_pump_test.cpp
    gui/tk_account_edits_test.cpp
    gui/tk_account_window_test.cpp
    gui/tk_main_window_test.cpp
    gui/tk_main_window_threads_test.cpp
    gui/integration/tk_castle_creation_e2e_test.cpp
    gui/integration/tk_desktop_streams_e2e_test.cpp
    gui/tk_stream_actions_test.cpp
    gui/tk_streams_window_test.cpp
    gui/tk_work_settings_test.cpp
    login_cache/store_operations_test.cpp
    platform/child_stops_test.cpp
    platform/data_protection_test.cpp
    platform/process_info_test.cpp
    settings/account_queues_test.cpp
    settings/account_store_test.cpp
    settings/config_export_threads_test.cpp
    settings/config_journal_test.cpp
    settings/settings_store_replace_test.cpp
    settings/settings_store_updates_test.cpp
    targets/target_lock_test.cpp
    targets/target_process_test.cpp
    workers/castle_rename_threads_test.cpp
    workers/controller_import_test.cpp
    workers/controller_streams_test.cpp
    workers/timer_registry_threads_test.cpp
    workers/worker_scheduler_threads_test.cpp
    workers/controller_inventory_test.cpp
    workers/controller_records_test.cpp
    workers/controller_threads_test.cpp
    workers/controller_worker_threads_test.cpp
    workers/controller_commands_test.cpp
    workers/controller_instances_test.cpp
    workers/integration/controller_instances_it_test.cpp
    workers/integration/stream_workers_e2e_test.cpp
    workers/integration/stream_worker_modules_it_test.cpp
    workers/integration/stream_worker_stop_it_test.cpp
    workers/game_client_test.cpp
    workers/android_turns_test.cpp
    workers/android_instance_stop_test.cpp
    workers/castle_creation_job_test.cpp
    sim/device/adb_device_test.cpp
    sim/files/shared_files_test.cpp
    modules/standin_calls_test.cpp
    android/integration/adb_server_it_test.cpp)
if(ZUV_TSAN)
  add_custom_target(zuv_threaded_tests)
endif()

# zuv_use_test_pch(TARGET)
# Every test executable compiles against one precompiled header of GoogleTest and the JSON
# library, built once with the tests' flags (target zuv_test_pch), instead of parsing them
# in each unit or building a copy per executable.
function(zuv_use_test_pch target)
  if(NOT TARGET zuv_test_pch)
    set(source ${PROJECT_BINARY_DIR}/zuv_test_pch.cpp)
    file(CONFIGURE OUTPUT ${source} CONTENT "// Carries the tests' precompiled header.\n")
    add_library(zuv_test_pch OBJECT ${source})
    target_link_libraries(zuv_test_pch PRIVATE zuv_options GTest::gtest GTest::gmock
                          nlohmann_json::nlohmann_json)
    target_precompile_headers(zuv_test_pch PRIVATE <gtest/gtest.h> <nlohmann/json.hpp>)
    zuv_test_code_options(zuv_test_pch)
  endif()
  target_precompile_headers(${target} REUSE_FROM zuv_test_pch)
endfunction()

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
  if(ZUV_SANITIZE)
    list(APPEND sources ${PROJECT_SOURCE_DIR}/tests/support/sanitizer_options.cpp)
  endif()
  add_executable(${name} ${exclude} ${sources})
  target_link_libraries(${name} PRIVATE zuv_options ${ARG_LIBS} GTest::gtest GTest::gmock
                        GTest::gtest_main)
  zuv_test_code_options(${name})
  zuv_use_test_pch(${name})
  # Compiled as a unity build: the units share GoogleTest's and the JSON library's
  # instantiations, which dominate the tests' build. A file's own helpers therefore stay
  # in its anonymous namespace inside a namespace named after the file when another file
  # of the executable has the same name.
  zuv_unity_build(${name})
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
  # The slow tests' costs, read after every discovered test of the folder is defined.
  set(costs ${PROJECT_SOURCE_DIR}/tests/test_costs.cmake)
  get_property(includes DIRECTORY PROPERTY TEST_INCLUDE_FILES)
  list(REMOVE_ITEM includes ${costs})
  list(APPEND includes ${costs})
  set_property(DIRECTORY PROPERTY TEST_INCLUDE_FILES ${includes})
endfunction()

# Libraries whose symbols the delivered modules bind to when they are loaded; the bot
# reads the settings profiles it is handed.
set(ZUV_MODULE_HOST_LIBS zuv_core_base zuv_platform zuv_core zuv_catalogs zuv_settings zuv_android
    zuv_ldplayer zuv_targets zuv_modules)

# zuv_module_host(TARGET)
# An executable that loads delivered modules: it exports its symbols and carries
# every object of the libraries above, whether the program itself uses it or not,
# so that a module never finds a symbol missing and never brings a second copy.
function(zuv_module_host target)
  set_target_properties(${target} PROPERTIES ENABLE_EXPORTS ON)
  set(archives)
  foreach(lib IN LISTS ZUV_MODULE_HOST_LIBS)
    string(APPEND archives " $<TARGET_FILE:${lib}>")
  endforeach()
  target_link_options(${target} PRIVATE
                      "SHELL:-Wl,--whole-archive${archives} -Wl,--no-whole-archive")
  target_link_libraries(${target} PRIVATE ${ZUV_MODULE_HOST_LIBS})
endfunction()

# zuv_add_module(TARGET NAME name SOURCES src... [OUTPUT_DIR dir])
# A module library "NAME.so" in the modules folder of the build (or OUTPUT_DIR). It
# links none of our libraries: their symbols come from the program that loads it.
function(zuv_add_module target)
  cmake_parse_arguments(ARG "" "NAME;OUTPUT_DIR" "SOURCES" ${ARGN})
  if(NOT ARG_OUTPUT_DIR)
    set(ARG_OUTPUT_DIR ${ZUV_MODULES_OUTPUT_DIR})
  endif()
  add_library(${target} MODULE ${ARG_SOURCES})
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME ${ARG_NAME} SUFFIX ".so"
                        LIBRARY_OUTPUT_DIRECTORY ${ARG_OUTPUT_DIR})
  target_link_libraries(${target} PRIVATE zuv_options nlohmann_json::nlohmann_json)
endfunction()
