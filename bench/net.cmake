# The HTTP client against libcurl on the same loopback server.
find_package(CURL REQUIRED)
qorvu_add_bench(http_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/http_bench.cc
  LIBS agent_net testing_http_script CURL::libcurl)
