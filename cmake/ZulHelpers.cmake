# Stamps a file version (four numbers) and the program's name into an ELF target as a
# .note.package note, the GNU linker's package-metadata, which the file version reader
# understands: zul_stamp_file_version(TARGET VERSION [NAME]). The name tells the programs of one
# release apart (they carry the same version); a stamp without one is for tests only.
# -Xlinker keeps the JSON whole (-Wl, would split it at its commas).
function(zul_stamp_file_version target version)
  set(name_field "")
  if(ARGC GREATER 2)
    set(name_field ",\"name\":\"${ARGV2}\"")
  endif()
  target_link_options(${target} PRIVATE
    "LINKER:--build-id"
    "SHELL:-Xlinker '--package-metadata={\"type\":\"zulupdate\"${name_field},\"version\":\"${version}\"}'")
endfunction()

# The exit code of a test program whose tests passed but for some skipped ones; CTest reports the
# program as skipped (see tests/support/program/skip_aware_main.cpp).
set(ZUL_TEST_SKIPPED_EXIT_CODE 77)

# One GoogleTest executable per module: zul_add_test(NAME SOURCES ... LIBS ... [LABELS ...]).
# LABELS is "unit" unless given: "e2e" for the end-to-end runs and every test program that starts
# nginx or the fault server, so that `ctest -L unit` is the quick loop.
function(zul_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;ENV;LABELS" ${ARGN})
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} zul_test_support zul_test_main GTest::gtest)
  # The version the build stamps into the updater, for tests that name it.
  target_compile_definitions(${name} PRIVATE ZUL_UPDATER_VERSION="${PROJECT_VERSION}")
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ZUL_FIXTURES_RAR=${ZUL_FIXTURES_RAR};${T_ENV}"
    TIMEOUT 600
    LABELS "${T_LABELS}"
    SKIP_RETURN_CODE ${ZUL_TEST_SKIPPED_EXIT_CODE})
endfunction()
