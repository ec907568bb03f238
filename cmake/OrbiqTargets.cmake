# One static library per source folder and one test binary per test folder.
#
#   orbiq_library(<name> [DEPS <targets>...])
#     Builds orbiq_<name> from every .cpp in the calling folder (not recursive). Headers are
#     included as "folder/file.h" from src/.
#   orbiq_test(<name> [DEPS <targets>...])
#     Builds up to four binaries from the calling folder and registers their cases with CTest:
#       test_<name>           *_test.cpp except the three kinds below   label "unit"
#       test_<name>_sqlite    *_sqlite_test.cpp (needs the SQLite ODBC driver)   label "sqlite"
#       test_<name>_postgres  *_postgres_test.cpp (needs the test PostgreSQL)    label "postgres"
#       test_<name>_mariadb   *_mariadb_test.cpp (needs the test MariaDB)        label "mariadb"
#   orbiq_test_binary(<binary> PATTERN <glob> [EXCLUDE <regex>] [DEPS ...] [LABELS ...])
#     One binary from the files matching PATTERN.

function(orbiq_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    set(scope PUBLIC)
    add_library(orbiq_${name} STATIC ${sources})
  else()
    # A folder of headers only.
    set(scope INTERFACE)
    add_library(orbiq_${name} INTERFACE)
  endif()
  target_include_directories(orbiq_${name} ${scope} ${PROJECT_SOURCE_DIR}/src ${PROJECT_BINARY_DIR}/src)
  target_link_libraries(orbiq_${name} ${scope} ${ARG_DEPS})
endfunction()

function(orbiq_test_binary binary)
  cmake_parse_arguments(ARG "" "PATTERN;EXCLUDE" "DEPS;LABELS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_PATTERN})
  if(ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${ARG_EXCLUDE}")
  endif()
  if(NOT sources)
    return()
  endif()
  add_executable(${binary} ${sources})
  target_include_directories(${binary} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${binary} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${binary}
    PROPERTIES LABELS "${ARG_LABELS}" ENVIRONMENT "${ORBIQ_TEST_ENVIRONMENT}"
    DISCOVERY_TIMEOUT 60)
endfunction()

function(orbiq_test name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  orbiq_test_binary(test_${name} PATTERN "*_test.cpp"
                    EXCLUDE "_(sqlite|postgres|mariadb)_test\\.cpp$" DEPS ${ARG_DEPS} LABELS unit)
  orbiq_test_binary(test_${name}_sqlite PATTERN "*_sqlite_test.cpp" DEPS ${ARG_DEPS} LABELS sqlite)
  orbiq_test_binary(test_${name}_postgres PATTERN "*_postgres_test.cpp" DEPS ${ARG_DEPS}
                    LABELS postgres)
  orbiq_test_binary(test_${name}_mariadb PATTERN "*_mariadb_test.cpp" DEPS ${ARG_DEPS}
                    LABELS mariadb)
endfunction()
