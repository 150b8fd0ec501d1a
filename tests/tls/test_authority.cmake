# The test authority of the TLS tests, made at configure time into <build>/test-tls by make-test-authority
# (which lists the files). Sets VARNO_TEST_TLS_DIR. Debug builds with tests compile its ca.pem in as their
# extra root unless VARNO_TEST_ROOT_CA names another; a test peer serves server.pem and server.key for
# 127.0.0.1 and localhost, and stranger-server.pem and stranger-server.key from an authority no build trusts.

find_program(VARNO_OPENSSL openssl REQUIRED)
set(VARNO_TEST_TLS_DIR ${CMAKE_BINARY_DIR}/test-tls)
execute_process(
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/make-test-authority ${VARNO_TEST_TLS_DIR}
  RESULT_VARIABLE made)
if(NOT made EQUAL 0)
  message(FATAL_ERROR "Could not make the test authority in ${VARNO_TEST_TLS_DIR}")
endif()
