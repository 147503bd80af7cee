# A send run of 50 WeChat messages over TLS against a libcurl-and-ODBC floor.
find_package(CURL REQUIRED)
qorvu_add_bench(send_run_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/send_run_bench.cc
  LIBS agent_channels agent_compose agent_db agent_host_log provider_standins standin_config
       CURL::libcurl)
