# The update program's parsers: the list file, the download's response heads
# and redirect targets, and the GO batch splitter.
qorvu_add_fuzzer(fuzz_list_file ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_list_file.cc LIBS updater)
qorvu_add_fuzzer(fuzz_response_head ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_response_head.cc LIBS updater)
qorvu_add_fuzzer(fuzz_sql_batches ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_sql_batches.cc LIBS updater)
