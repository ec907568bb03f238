# One static library per source folder and one test binary per kind of test folder. Every file is
# listed: nothing is globbed, so a file joins the build in the same change that adds it.
#
#   orbiq_library(<name> SOURCES <a.cpp>... HEADERS <a.h>... [INTERNAL_HEADERS <internal/b.h>...]
#                 [PUBLIC_DEPS <targets>...] [PRIVATE_DEPS <targets>...])
#     Builds orbiq_<name> from the calling folder (paths relative to it). Each library sees only
#     the headers of what it links: its public headers are reached through an include root of its
#     own, build/include/orbiq_<name>/<folder below src>/<header>, made of links to the sources,
#     and its internal headers through a second root that only its own sources get. An include
#     against the layer order thus fails with "No such file". PUBLIC_DEPS are what the public
#     headers include, PRIVATE_DEPS what only the sources and internal headers include. With
#     INTERNAL_HEADERS, orbiq_<name>_internals gives the folder's own tests and fuzz targets the
#     internal headers too. <name> is the folder below src/ with "_" for "/", and its links keep
#     the layer order (OrbiqLayers.cmake): a wrong one fails the configure.
#   orbiq_include_root(<target> <scope> <root> <folder> <headers>...)
#     Links each header of <folder> (below PROJECT_SOURCE_DIR) into <root>/<prefix>/<header>,
#     where <prefix> is <folder> without a leading "src/" or "tests/", and adds <root> to
#     <target>'s include path. The root is remade at every configure, so a removed header
#     disappears from it.
#   orbiq_test(<name> TESTS <library> [UNIT <files>...] [SQLITE <files>...] [POSTGRES <files>...]
#              [MARIADB <files>...] [CONCURRENCY <files>...] [SQLITE_CONCURRENCY <files>...]
#              [DEPS <targets>...])
#     Up to six binaries from the calling folder, their cases registered with CTest:
#       test_<name>           UNIT files       label "unit"
#       test_<name>_sqlite    SQLITE files     label "sqlite" (needs the SQLite ODBC driver)
#       test_<name>_postgres  POSTGRES files   label "postgres" (needs the test PostgreSQL)
#       test_<name>_mariadb   MARIADB files    label "mariadb" (needs the test MariaDB)
#     and two for the suites that exercise threads, which ThreadSanitizer runs
#     (scripts/tsan.sh: the label "concurrency", the binaries of the target concurrency_tests):
#       test_<name>_concurrency         CONCURRENCY files         labels "unit", "concurrency"
#       test_<name>_sqlite_concurrency  SQLITE_CONCURRENCY files  labels "sqlite", "concurrency"
#     TESTS names the library under test: DEPS may bring only it and what it may link itself.
#   orbiq_test_binary(<binary> SOURCES <files>... TESTS <library> [DEPS <targets>...]
#                     [LABELS <labels>...])
#     One test binary; with the label "concurrency", one of the target concurrency_tests.
#   orbiq_test_program(<name> SOURCES <files>... TESTS <library> [DEPS <targets>...])
#     A program that tests outside GoogleTest drive (tests/e2e/), under the same rule.

# The test binaries that ThreadSanitizer runs (label "concurrency").
add_custom_target(concurrency_tests)

function(orbiq_include_root target scope root folder)
  string(REGEX REPLACE "^(src|tests)/" "" prefix ${folder})
  file(REMOVE_RECURSE ${root})
  foreach(header IN LISTS ARGN)
    set(source ${PROJECT_SOURCE_DIR}/${folder}/${header})
    if(NOT EXISTS ${source})
      message(FATAL_ERROR "${target}: no header ${folder}/${header}")
    endif()
    get_filename_component(dir ${root}/${prefix}/${header} DIRECTORY)
    file(MAKE_DIRECTORY ${dir})
    file(CREATE_LINK ${source} ${root}/${prefix}/${header} SYMBOLIC)
  endforeach()
  target_include_directories(${target} ${scope} ${root})
endfunction()

function(orbiq_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;HEADERS;INTERNAL_HEADERS;PUBLIC_DEPS;PRIVATE_DEPS"
                        ${ARGN})
  set(target orbiq_${name})
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX REPLACE "^src/" "" layer ${folder})
  string(REPLACE "/" "_" expected ${layer})
  if(NOT name STREQUAL expected)
    message(FATAL_ERROR "orbiq_library(${name}) in src/${layer}: the library is named ${expected}")
  endif()
  if(ARG_SOURCES)
    add_library(${target} STATIC ${ARG_SOURCES})
    set(scope PUBLIC)
    target_link_libraries(${target} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  else()
    # A folder of headers only.
    if(ARG_PRIVATE_DEPS OR ARG_INTERNAL_HEADERS)
      message(FATAL_ERROR "${target}: a library of headers only has no private part")
    endif()
    add_library(${target} INTERFACE)
    set(scope INTERFACE)
    target_link_libraries(${target} INTERFACE ${ARG_PUBLIC_DEPS})
  endif()
  set_target_properties(${target} PROPERTIES ORBIQ_FOLDER ${layer})
  orbiq_check_library_links(${target} ${ARG_PUBLIC_DEPS} ${ARG_PRIVATE_DEPS})
  orbiq_include_root(${target} ${scope} ${PROJECT_BINARY_DIR}/include/${target} ${folder}
                     ${ARG_HEADERS})
  if(ARG_INTERNAL_HEADERS)
    set(internal_root ${PROJECT_BINARY_DIR}/include/${target}_internals)
    orbiq_include_root(${target} PRIVATE ${internal_root} ${folder} ${ARG_INTERNAL_HEADERS})
    add_library(${target}_internals INTERFACE)
    target_include_directories(${target}_internals INTERFACE ${internal_root})
    target_link_libraries(${target}_internals INTERFACE ${target})
  endif()
endfunction()

function(orbiq_test_program name)
  cmake_parse_arguments(ARG "" "TESTS" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_TESTS)
    message(FATAL_ERROR "${name}: TESTS names the library under test")
  endif()
  orbiq_check_test_links(${name} ${ARG_TESTS} ${ARG_DEPS})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
endfunction()

function(orbiq_test_binary binary)
  cmake_parse_arguments(ARG "" "TESTS" "SOURCES;DEPS;LABELS" ${ARGN})
  orbiq_test_program(${binary} SOURCES ${ARG_SOURCES} TESTS ${ARG_TESTS}
                     DEPS ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${binary}
    TEST_LIST ${binary}_TESTS
    PROPERTIES ENVIRONMENT "${ORBIQ_TEST_ENVIRONMENT}"
    DISCOVERY_TIMEOUT 60)
  # The labels are set once the cases are discovered: gtest_discover_tests would split a list of
  # several into a label and a property name.
  set(labels_script ${CMAKE_CURRENT_BINARY_DIR}/${binary}_labels.cmake)
  file(WRITE ${labels_script}
       "foreach(test IN LISTS ${binary}_TESTS)\n"
       "  set_tests_properties(\"\${test}\" PROPERTIES LABELS \"${ARG_LABELS}\")\n"
       "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels_script})
  if("concurrency" IN_LIST ARG_LABELS)
    add_dependencies(concurrency_tests ${binary})
  endif()
endfunction()

function(orbiq_test name)
  cmake_parse_arguments(ARG "" "TESTS"
                        "UNIT;SQLITE;POSTGRES;MARIADB;CONCURRENCY;SQLITE_CONCURRENCY;DEPS" ${ARGN})
  # <file list>:<binary name suffix>:<labels, comma-separated>
  foreach(binary IN ITEMS "UNIT::unit" "SQLITE:_sqlite:sqlite" "POSTGRES:_postgres:postgres"
                          "MARIADB:_mariadb:mariadb" "CONCURRENCY:_concurrency:unit,concurrency"
                          "SQLITE_CONCURRENCY:_sqlite_concurrency:sqlite,concurrency")
    string(REPLACE ":" ";" parts "${binary}")
    list(GET parts 0 key)
    list(GET parts 1 suffix)
    list(GET parts 2 labels)
    string(REPLACE "," ";" labels "${labels}")
    if(ARG_${key})
      orbiq_test_binary(test_${name}${suffix} SOURCES ${ARG_${key}} TESTS ${ARG_TESTS}
                        DEPS ${ARG_DEPS} LABELS ${labels})
    endif()
  endforeach()
endfunction()
