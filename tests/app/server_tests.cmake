# Tests of the server start, the pipeline, the envelope and the API-key check.
# Included from tests/app/CMakeLists.txt.
foreach(name envelope server_service app_server)
    add_executable(tst_${name} ${CMAKE_CURRENT_LIST_DIR}/tst_${name}.cpp ${CMAKE_CURRENT_LIST_DIR}/tst_server_support.h)
    target_link_libraries(tst_${name} PRIVATE tolvane_app Qt6::Test Qt6::Network QCoro6::Core QCoro6::Network Boost::headers)
    target_include_directories(tst_${name} PRIVATE ${PROJECT_SOURCE_DIR}/app)
    target_compile_definitions(tst_${name} PRIVATE TOLVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
endforeach()
add_test(NAME app_envelope COMMAND tst_envelope)
add_test(NAME app_server_service COMMAND tst_server_service)
add_test(NAME app_server COMMAND tst_app_server)
set_tests_properties(app_envelope PROPERTIES TIMEOUT 60)
set_tests_properties(app_server_service app_server PROPERTIES TIMEOUT 240 LABELS backend)

# The request log of the real program, headless.
add_executable(tst_program_log ${CMAKE_CURRENT_LIST_DIR}/tst_program_log.cpp ${CMAKE_CURRENT_LIST_DIR}/tst_server_support.h)
target_link_libraries(tst_program_log PRIVATE tolvane_app Qt6::Test Qt6::Network Boost::headers)
target_include_directories(tst_program_log PRIVATE ${PROJECT_SOURCE_DIR}/app)
target_compile_definitions(tst_program_log PRIVATE TOLVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
add_test(NAME app_program_log COMMAND tst_program_log $<TARGET_FILE:tolvane>)
set_tests_properties(app_program_log PROPERTIES TIMEOUT 120 LABELS backend)
