# Shared build helpers.

# GoogleTest: the system package natively; in the cross trees Debian's sources, built once at -O1
# (it is the slowest thing to compile).
macro(vor_setup_gtest)
  if(CMAKE_CROSSCOMPILING)
    set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    foreach(t gtest gtest_main gmock gmock_main)
      target_compile_options(${t} PRIVATE -O1 -w)
    endforeach()
  else()
    find_package(GTest CONFIG REQUIRED)
  endif()
  include(GoogleTest)
endmacro()

macro(vor_setup_sanitizers)
  if(VOR_SANITIZE)
    if(WIN32)
      message(FATAL_ERROR "Sanitizers are for the native tree only")
    endif()
    add_compile_options(-fsanitize=${VOR_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
    add_link_options(-fsanitize=${VOR_SANITIZE})
    if(VOR_SANITIZE MATCHES "thread")
      # The ThreadSanitizer tree builds only this target: the threaded tests and what they link.
      add_custom_target(vor_threaded_tests)
    endif()
  endif()
endmacro()

# True in trees that only run threaded tests (ThreadSanitizer).
function(vor_is_tsan out)
  if(VOR_SANITIZE MATCHES "thread")
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# vor_gtest(<name> SOURCES ... [LIBS ...] [THREADED] [TIMEOUT s] [HOST_LOCK name] [WRAP cmd ...]
#           [ARGS arg ...])
# One test executable = one CTest entry. In the cross trees CTest runs it through the toolchain's
# emulator (Wine, or qemu-user for the board). Under ThreadSanitizer only executables marked THREADED
# are built and run. WRAP runs the test inside a command (e.g. one that keeps a peer running); ARGS go
# to the test program. A run that selects no test fails (tests/support/gtest_main.cpp): a filter that
# matches nothing is an error, not a pass.
function(vor_gtest name)
  cmake_parse_arguments(T "THREADED" "TIMEOUT;HOST_LOCK" "SOURCES;LIBS;WRAP;ARGS" ${ARGN})
  vor_is_tsan(tsan)
  if(tsan AND NOT T_THREADED)
    # Defined, so that folders may still add to it, but neither built nor run in this tree.
    add_executable(${name} EXCLUDE_FROM_ALL ${T_SOURCES})
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock vor_gtest_main)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  if(tsan)
    add_dependencies(vor_threaded_tests ${name})
  endif()
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock vor_gtest_main)
  if(WIN32)
    # scripts/wine-run runs the test through the launcher beside it (tools/wine-wait).
    add_dependencies(${name} wine_wait)
  endif()
  if(T_HOST_LOCK)
    # Tests that bind fixed host ports hold a lock of the whole machine while they run, so that test runs
    # of several checkouts at once do not take each other's ports (RESOURCE_LOCK covers one CTest run).
    # -o: the lock stays with flock itself, never inherited by a Wine server the test may start.
    set(command flock -o /tmp/vorlane-${T_HOST_LOCK}.lock ${T_WRAP} ${CMAKE_CROSSCOMPILING_EMULATOR}
                $<TARGET_FILE:${name}>)
    add_test(NAME ${name} COMMAND ${command} --gtest_brief=1 ${T_ARGS} WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK ${T_HOST_LOCK})
  elseif(T_WRAP)
    add_test(NAME ${name} COMMAND ${T_WRAP} ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:${name}> --gtest_brief=1
             ${T_ARGS} WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  else()
    add_test(NAME ${name} COMMAND ${name} --gtest_brief=1 ${T_ARGS} WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  endif()
  # Only a hang should reach it: the sanitizer trees on a loaded two-core machine take minutes.
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 1200)
  endif()
  set(labels native)
  if(WIN32)
    set(labels wine)
  elseif(VOR_BOARD)
    set(labels qemu)
  elseif(VOR_SANITIZE)
    set(labels sanitizer)
  endif()
  # NDI discovery announces on every interface by default: tests keep it on loopback unless they set
  # their own environment (a folder's set_tests_properties(ENVIRONMENT ...) replaces this).
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${labels}"
    ENVIRONMENT "NDI_INTERFACES=127.0.0.1;NDI_EXTRA_IPS=")
endfunction()
