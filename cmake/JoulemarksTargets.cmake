# Shared compile settings and small helpers so each folder's build file stays short.

add_library(joulemarks_settings INTERFACE)
target_compile_options(joulemarks_settings INTERFACE
  -Wall -Wextra -Wpedantic -Werror -Wshadow -Wcast-align -Wunused -Wimplicit-fallthrough
  # These mean nothing to C (generated protocol code), where GCC reports them as errors.
  $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor -Wold-style-cast -Woverloaded-virtual>
  # GCC 12 reports false positives in the standard library under these two.
  $<$<CXX_COMPILER_ID:GNU>:-Wno-maybe-uninitialized -Wno-restrict>)
target_compile_definitions(joulemarks_settings INTERFACE
  JOULEMARKS_BUNDLE_IDENTIFIER="${JOULEMARKS_BUNDLE_IDENTIFIER}"
  JOULEMARKS_TEAM_IDENTIFIER="${JOULEMARKS_TEAM_IDENTIFIER}"
  JOULEMARKS_BUILD_VERSION="${JOULEMARKS_BUILD_VERSION}"
  JOULEMARKS_VERSION="${PROJECT_VERSION}")

# Warnings for the product's own code only: GoogleTest's headers trip them.
add_library(joulemarks_product_warnings INTERFACE)
target_compile_options(joulemarks_product_warnings INTERFACE -Wnull-dereference)

if(JOULEMARKS_SANITIZE)
  target_compile_options(joulemarks_settings INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(joulemarks_settings INTERFACE -fsanitize=address,undefined)
  target_compile_definitions(joulemarks_settings INTERFACE JOULEMARKS_SANITIZER_BUILD=1)
endif()
if(JOULEMARKS_FUZZ)
  # Coverage for libFuzzer in every library, not only in the fuzz target's own file.
  target_compile_options(joulemarks_settings INTERFACE -fsanitize=fuzzer-no-link)
endif()
if(JOULEMARKS_SANITIZE_THREAD)
  target_compile_options(joulemarks_settings INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(joulemarks_settings INTERFACE -fsanitize=thread)
  target_compile_definitions(joulemarks_settings INTERFACE JOULEMARKS_SANITIZER_BUILD=1)
endif()

# joulemarks_library(NAME SOURCES... [DEPENDS targets...] [PRIVATE_DEPENDS targets...])
function(joulemarks_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS;PRIVATE_DEPENDS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC joulemarks_settings ${ARG_DEPENDS} PRIVATE joulemarks_product_warnings ${ARG_PRIVATE_DEPENDS})
endfunction()

# joulemarks_test(NAME SOURCES... DEPENDS targets... [LABELS labels...])
function(joulemarks_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPENDS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE joulemarks_settings ${ARG_DEPENDS} GTest::gtest GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE JOULEMARKS_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data"
    JOULEMARKS_TEST_BINARY_DIR="${CMAKE_CURRENT_BINARY_DIR}")
  add_test(NAME ${name} COMMAND ${name})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS "${ARG_LABELS}")
endfunction()

# joulemarks_folder_library(NAME [DEPENDS targets...]): a library of every .cpp file in the calling
# folder, so adding a file needs no edit here.
function(joulemarks_folder_library name)
  cmake_parse_arguments(ARG "" "" "DEPENDS;PRIVATE_DEPENDS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    # A folder of headers only so far.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE joulemarks_settings ${ARG_DEPENDS})
    return()
  endif()
  joulemarks_library(${name} SOURCES ${sources} DEPENDS ${ARG_DEPENDS} PRIVATE_DEPENDS ${ARG_PRIVATE_DEPENDS})
endfunction()

# joulemarks_folder_tests(NAME [DEPENDS targets...] [LABELS labels...]): one test program of every
# *Test.cpp file in the calling folder.
function(joulemarks_folder_tests name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "DEPENDS;LABELS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*Test.cpp)
  if(sources)
    joulemarks_test(${name} SOURCES ${sources} DEPENDS ${ARG_DEPENDS} LABELS ${ARG_LABELS} TIMEOUT ${ARG_TIMEOUT})
  endif()
endfunction()

# joulemarks_add_subfolders(): adds every folder below the calling one that has its own build file.
function(joulemarks_add_subfolders)
  file(GLOB children LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(child ${children})
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

include(IdentityNote)
