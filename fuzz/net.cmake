# The HTTP client's parsers and response reader over arbitrary bytes.
foreach(target fuzz_http_response_head fuzz_http_chunk_size fuzz_http_location fuzz_http_read_body)
  qorvu_add_fuzzer(${target} ${CMAKE_CURRENT_SOURCE_DIR}/${target}.cc LIBS agent_net)
endforeach()
