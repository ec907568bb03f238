# Included right after project() by scripts/thread-safety.sh (CMAKE_PROJECT_INCLUDE), so that the
# compiler checks still link: from here on every source is only parsed, with Clang's
# thread-safety analysis on.
add_compile_options(-fsyntax-only -Wthread-safety)
