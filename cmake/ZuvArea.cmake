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

# zuv_add_tests(NAME [LIBS lib...] [SOURCES glob...] [PROPERTIES prop value...])
# One GoogleTest executable NAME from the given globs (default: *_test.cpp here).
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
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE zuv_options ${ARG_LIBS} GTest::gtest GTest::gmock
                        GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    ZUV_SOURCE_DIR="${PROJECT_SOURCE_DIR}" ZUV_BINARY_DIR="${PROJECT_BINARY_DIR}")
  if(ARG_PROPERTIES)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${ARG_PROPERTIES})
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
  endif()
endfunction()
