# Tests of the printing channel client and the print routes, against a fake printing channel.
# Included from tests/app/CMakeLists.txt.
foreach(name printer print_routes)
    add_executable(tst_${name} ${CMAKE_CURRENT_LIST_DIR}/tst_${name}.cpp ${CMAKE_CURRENT_LIST_DIR}/tst_printer_support.h ${CMAKE_CURRENT_LIST_DIR}/tst_printer_image_server.h)
    target_link_libraries(tst_${name} PRIVATE tolvane_app Qt6::Test Qt6::Network QCoro6::Core QCoro6::Network)
    target_include_directories(tst_${name} PRIVATE ${PROJECT_SOURCE_DIR}/app)
    add_test(NAME app_${name} COMMAND tst_${name})
    set_tests_properties(app_${name} PROPERTIES TIMEOUT 120 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endforeach()
