# Stamps a file version (four numbers) into an ELF target as a .note.package note,
# the GNU linker's package-metadata, which the file version reader understands.
# -Xlinker keeps the JSON whole (-Wl, would split it at its commas).
function(zul_stamp_file_version target version)
  target_link_options(${target} PRIVATE
    "LINKER:--build-id"
    "SHELL:-Xlinker '--package-metadata={\"type\":\"zulupdate\",\"version\":\"${version}\"}'")
endfunction()

# One GoogleTest executable per module: zul_add_test(NAME SOURCES ... LIBS ...)
function(zul_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;ENV;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} zul_test_support GTest::gtest GTest::gtest_main)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ZUL_FIXTURES_RAR=${ZUL_FIXTURES_RAR};${T_ENV}"
    TIMEOUT 600)
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()
