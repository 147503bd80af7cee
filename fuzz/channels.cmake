# Fuzz targets of the delivery channels: the SMS requests and the judging of
# gateway answers, over arbitrary settings, numbers, messages and answers.
qorvu_add_fuzzer(fuzz_sms_request ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_sms_request.cc LIBS agent_channels)
