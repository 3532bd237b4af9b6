# brivex_add_test(NAME <name> SOURCES <files...> [LIBS <targets...>] [LABELS <labels...>]
#                 [WRAPPER <command...>] [TIMEOUT <seconds>] [ENV <VAR=value...>])
#
# One GoogleTest executable registered as one CTest test. Labels:
#   engine   - also built and run under AddressSanitizer + UBSan
#   threaded - also built and run under ThreadSanitizer
# WRAPPER runs the test inside another command (a private D-Bus session, Xvfb, ...).
function(brivex_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;WRAPPER;ENV" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  target_compile_definitions(${T_NAME} PRIVATE
    BRIVEX_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    BRIVEX_FIXTURES_DIR="${PROJECT_SOURCE_DIR}/tests/fixtures")
  add_test(NAME ${T_NAME} COMMAND ${T_WRAPPER} $<TARGET_FILE:${T_NAME}>)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT})
  if(T_LABELS)
    set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}")
  endif()
  if(T_ENV)
    set_tests_properties(${T_NAME} PROPERTIES ENVIRONMENT "${T_ENV}")
  endif()
endfunction()

# Adds every immediate subfolder of the current source folder that has a CMakeLists.txt, so
# each domain owns its own list and nobody edits a shared one to add a folder.
macro(brivex_add_all_subdirectories)
  file(GLOB _brivex_children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
       ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT _brivex_children)
  foreach(_child IN LISTS _brivex_children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${_child}
       AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_child}/CMakeLists.txt)
      add_subdirectory(${_child})
    endif()
  endforeach()
endmacro()

# The same for a named subfolder of the current source folder.
function(brivex_add_all_subdirectories_in parent)
  file(GLOB _children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}/${parent}
       ${CMAKE_CURRENT_SOURCE_DIR}/${parent}/*)
  list(SORT _children)
  foreach(_child IN LISTS _children)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${parent}/${_child}/CMakeLists.txt)
      add_subdirectory(${parent}/${_child})
    endif()
  endforeach()
endfunction()

# Gives a benchmark the counting allocator of bench/support (brivex_bench::allocation_count).
function(brivex_count_allocations target)
  target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/bench/support/allocation_counter.cpp)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/bench/support)
endfunction()
