# Authenticode signatures of the Windows programs (osslsigncode). A release names its real
# certificate and key here; without them the build makes a test authority and a code-signing
# certificate of its own in the build tree (signing/), which only the tests trust.
set(VELQO_SIGNING_CERTIFICATE "" CACHE FILEPATH
    "PEM file with the code-signing certificate and its chain (empty: the build's own test certificate)")
set(VELQO_SIGNING_KEY "" CACHE FILEPATH "The certificate's private key (PEM or DER)")
set(VELQO_SIGNING_KEY_PASSWORD_FILE "" CACHE FILEPATH "A file holding the key's password, when it has one")
set(VELQO_SIGNING_TIMESTAMP_URL "" CACHE STRING
    "An RFC 3161 time-stamping service, so that a signature outlives its certificate (empty: none)")

find_program(VELQO_OSSLSIGNCODE osslsigncode)
find_program(VELQO_OPENSSL openssl)
if(NOT VELQO_OSSLSIGNCODE OR NOT VELQO_OPENSSL)
  message(FATAL_ERROR "osslsigncode and openssl sign the Windows programs: run scripts/setup.sh")
endif()

set(VELQO_SIGNING_DIR ${CMAKE_BINARY_DIR}/signing)
if(VELQO_SIGNING_CERTIFICATE)
  if(NOT VELQO_SIGNING_KEY)
    message(FATAL_ERROR "VELQO_SIGNING_CERTIFICATE needs VELQO_SIGNING_KEY")
  endif()
  set(VELQO_SIGN_CERTIFICATE ${VELQO_SIGNING_CERTIFICATE})
  set(VELQO_SIGN_KEY ${VELQO_SIGNING_KEY})
  add_custom_target(velqo_signing_certificate)
else()
  if(CMAKE_BUILD_TYPE STREQUAL "Release")
    message(FATAL_ERROR "a release is signed with a real certificate: set VELQO_SIGNING_CERTIFICATE and VELQO_SIGNING_KEY")
  endif()
  set(VELQO_SIGN_CERTIFICATE ${VELQO_SIGNING_DIR}/test-signer-chain.pem)
  set(VELQO_SIGN_KEY ${VELQO_SIGNING_DIR}/test-signer.key)
  set(VELQO_SIGNING_TEST_CA ${VELQO_SIGNING_DIR}/test-ca.pem)
  add_custom_command(
    OUTPUT ${VELQO_SIGN_CERTIFICATE} ${VELQO_SIGN_KEY} ${VELQO_SIGNING_TEST_CA}
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/make-test-certificate.sh ${VELQO_SIGNING_DIR}
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/make-test-certificate.sh
    COMMENT "Making the build's test code-signing certificate")
  add_custom_target(velqo_signing_certificate DEPENDS ${VELQO_SIGN_CERTIFICATE})
endif()
set(VELQO_SIGN ${VELQO_SIGNING_DIR}/sign.sh)
configure_file(${CMAKE_CURRENT_LIST_DIR}/sign.sh.in ${VELQO_SIGN} @ONLY
  FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# Signs a program target's output in place once it is linked.
function(velqo_sign_program target)
  add_dependencies(${target} velqo_signing_certificate)
  add_custom_command(TARGET ${target} POST_BUILD COMMAND ${VELQO_SIGN} $<TARGET_FILE:${target}> VERBATIM)
endfunction()
