# The kernels at their edges: the dispatcher's choice, and content that ends
# right before a page that may not be read.
pagewash_add_test(kernel_edges_test
  SOURCES kernel_edges_test.cpp
  LIBS pagewash_core)

if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  # Linux file rules at their edges, some rows as spare users through the
  # conversion helper.
  pagewash_add_test(fault_rows_test
    SOURCES fault_rows_test.cpp convert_test_files.cpp
    LIBS pagewash_core pagewash_test_support pagewash_page_conversion)
  add_dependencies(fault_rows_test convert_child)

  pagewash_add_test(batch_edges_test
    SOURCES batch_edges_test.cpp
    LIBS pagewash_core pagewash_test_support pagewash_page_conversion)

  # Reads 2 GiB into memory: one build's run at a time.
  pagewash_add_test(input_size_limit_test
    SOURCES input_size_limit_test.cpp
    LIBS pagewash_core pagewash_test_support)
  set_tests_properties(${PAGEWASH_TEST_PREFIX}input_size_limit_test PROPERTIES
                       RESOURCE_LOCK pagewash_two_gib)

  # The order of writes, flushes and renames, as strace sees it in the
  # program beside the test.
  pagewash_add_test(durability_order_test
    SOURCES durability_order_test.cpp durability_trace.cpp
    LIBS pagewash_test_support)
  add_executable(traced_conversion traced_conversion.cpp)
  pagewash_warnings(traced_conversion)
  target_link_libraries(traced_conversion PRIVATE pagewash_core)
  add_dependencies(durability_order_test traced_conversion)
endif()
