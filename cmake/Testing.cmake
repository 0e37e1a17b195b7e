# How the tests are built and registered: GoogleTest programs through CTest,
# each test run by cmake/private-runtime with folders of its own. Included
# only when the tests are built (TRX_BUILD_TESTS).
enable_testing()
find_package(GTest REQUIRED)
include(GoogleTest)

# trx_add_test(name SOURCES ... LIBS ...): one GoogleTest program, its tests
# registered with CTest one by one. GUI tests run on Qt's offscreen platform.
# Tests sharing a RESOURCE_LOCK name never run at the same time. FAST_LINK
# registers every test a second time, named "fast-link:<test>", with
# TRX_TEST_CADENCE=fast in its environment: the program's test environment
# then opens its links at the fast cadence, as the program's --fast-link does.
function(trx_add_test name)
  cmake_parse_arguments(T "FAST_LINK" "TIMEOUT;RESOURCE_LOCK" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  trx_warnings(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  set_target_properties(${name} PROPERTIES
    CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/cmake/private-runtime)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set(props TIMEOUT ${T_TIMEOUT} ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  if(T_RESOURCE_LOCK)
    list(APPEND props RESOURCE_LOCK ${T_RESOURCE_LOCK})
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
  if(T_FAST_LINK)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_PREFIX "fast-link:"
      PROPERTIES ${props} ENVIRONMENT_MODIFICATION "TRX_TEST_CADENCE=set:fast")
  endif()
endfunction()
