# Shared build helpers: warnings, sanitizers, one library per subsystem folder,
# one unit-test binary per folder and one libFuzzer binary per fuzz source.

if(SKYLOOM_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(SKYLOOM_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "SKYLOOM_FUZZ needs clang")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

function(skyloom_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()

# skyloom_add_library(<name>): every .cpp below the folder except tests/, fuzz/, main.cpp and the
# folders of libraries of their own inside it (core/app). The folder's CMakeLists.txt then names
# what the library uses: the libraries below it and its own outside dependencies, PUBLIC only
# where its headers need them.
function(skyloom_add_library dir)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  list(FILTER sources EXCLUDE REGEX "/(tests|fuzz)/")
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  file(GLOB_RECURSE nested ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  foreach(inner ${nested})
    get_filename_component(inner ${inner} DIRECTORY)
    list(FILTER sources EXCLUDE REGEX "^${inner}/")
  endforeach()
  set(name skyloom_${dir})
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${name} PUBLIC BOOST_BIND_GLOBAL_PLACEHOLDERS)
  skyloom_warnings(${name})
endfunction()

# One GoogleTest binary per library, <name>_tests: <folder>/tests/*.cpp, linked with the given libraries.
function(skyloom_add_unit_tests dir folder)
  file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/tests/*.cpp)
  if(NOT sources)
    return()
  endif()
  set(name ${dir}_tests)
  add_executable(${name} ${sources})
  skyloom_warnings(${name})
  target_link_libraries(${name} PRIVATE ${ARGN} GTest::gtest GTest::gtest_main)
  if(TARGET skyloom_${dir}_testsupport)
    target_link_libraries(${name} PRIVATE skyloom_${dir}_testsupport)
  endif()
  target_compile_definitions(${name} PRIVATE SKYLOOM_BINARY_DIR="${PROJECT_BINARY_DIR}"
                                               SKYLOOM_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endfunction()

# One libFuzzer binary per <dir>/fuzz/*.cpp, named after the file, linked with the given libraries.
function(skyloom_add_fuzzers dir)
  file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${dir}/fuzz/*.cpp)
  foreach(src ${sources})
    get_filename_component(stem ${src} NAME_WE)
    add_executable(fuzz_${stem} ${src})
    skyloom_warnings(fuzz_${stem})
    target_link_libraries(fuzz_${stem} PRIVATE ${ARGN})
    target_link_options(fuzz_${stem} PRIVATE -fsanitize=fuzzer)
    set_property(GLOBAL APPEND PROPERTY SKYLOOM_FUZZERS fuzz_${stem})
  endforeach()
endfunction()
