# The update program: a 24 MB download against curl from the stand-in update
# server, and applying a 2 MB script of 1,000 batches through the stand-in
# database against executing the same statements directly.
find_package(ZLIB REQUIRED)
qorvu_add_bench(bench_updater SOURCES ${CMAKE_CURRENT_LIST_DIR}/updater_bench.cc
  LIBS updater standin_config ZLIB::ZLIB)
target_compile_definitions(bench_updater PRIVATE QORVU_BUILT_FROM="${PROJECT_SOURCE_DIR}")
