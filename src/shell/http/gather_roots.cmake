# cmake -DOUTPUT=<file> -DROOTS=<pem>;<pem>... -P gather_roots.cmake
# Writes the certificates one after another, each ending in a line break, so that no two run together.
set(text "")
foreach(file IN LISTS ROOTS)
  file(READ "${file}" pem)
  if(NOT pem MATCHES "-----BEGIN CERTIFICATE-----")
    message(FATAL_ERROR "${file} holds no PEM certificate")
  endif()
  if(NOT pem MATCHES "\n$")
    string(APPEND pem "\n")
  endif()
  string(APPEND text "${pem}")
endforeach()
file(WRITE "${OUTPUT}" "${text}")
