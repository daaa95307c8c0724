# Build settings: cache variables turned into one generated header, <kovra/build_settings.h>.
# A build for tests or for another panel sets them on the configure line.
set(KOVRA_PLATFORM_DOMAIN "kovra.ir" CACHE STRING "Platform domain")
set(KOVRA_PLATFORM_ORIGIN "https://www.kovra.ir" CACHE STRING "Platform web origin, no trailing slash")
set(KOVRA_SECOND_HOST "app.kovra.ir" CACHE STRING "Second platform host")
set(KOVRA_PANEL_PATH "/app/themes?standalone=1&sv=1.1.0.9" CACHE STRING "Panel path and query")
set(KOVRA_PRODUCT_NAME_FA "کوورا" CACHE STRING "Product name in Persian script")
set(KOVRA_TITLE_EN "Themes" CACHE STRING "English window title")
set(KOVRA_TITLE_FA "قالب‌های" CACHE STRING "Persian window title")
set(KOVRA_KEYRING_MARKER "kovra-desktop-signin" CACHE STRING "Keyring item application attribute")
set(KOVRA_KEYRING_CLIENT "kovra-signin 1.0.0" CACHE STRING "Client name and version in keyring labels")
# The default's private half no longer exists: a publisher builds with its own key.
set(KOVRA_DEFAULT_PUBLISHER_KEY "cf924011c98eb72c865051d8bf972548a2b0a40c4305425cbcbe0da2e1a2f7a3")
set(KOVRA_PUBLISHER_KEY "${KOVRA_DEFAULT_PUBLISHER_KEY}" CACHE STRING "Ed25519 publisher public key (hex, 32 bytes) that update installers are verified against")
option(KOVRA_TEST_BUILD "Build against the test platform (kovra.test) with test keys" OFF)

if(KOVRA_TEST_BUILD)
  set(KOVRA_PLATFORM_DOMAIN "kovra.test")
  set(KOVRA_PLATFORM_ORIGIN "https://www.kovra.test")
  set(KOVRA_SECOND_HOST "app.kovra.test")
  # Without a key of its own the test build signs with a pair made here, never committed.
  if(KOVRA_PUBLISHER_KEY STREQUAL KOVRA_DEFAULT_PUBLISHER_KEY OR KOVRA_PUBLISHER_KEY STREQUAL "")
    set(KOVRA_TEST_SIGNING_KEY ${CMAKE_BINARY_DIR}/test-keys/publisher.pem)
    if(NOT EXISTS ${KOVRA_TEST_SIGNING_KEY})
      file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/test-keys)
      execute_process(COMMAND openssl genpkey -algorithm ed25519 -out ${KOVRA_TEST_SIGNING_KEY}
                      RESULT_VARIABLE rc ERROR_VARIABLE err)
      if(NOT rc EQUAL 0)
        message(FATAL_ERROR "cannot make the test signing key: ${err}")
      endif()
      file(CHMOD ${KOVRA_TEST_SIGNING_KEY} PERMISSIONS OWNER_READ OWNER_WRITE)
    endif()
    execute_process(COMMAND openssl pkey -in ${KOVRA_TEST_SIGNING_KEY} -pubout -outform DER
                            -out ${CMAKE_BINARY_DIR}/test-keys/publisher.pub.der
                    RESULT_VARIABLE rc ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "cannot read the test signing key: ${err}")
    endif()
    # The raw key is the last 32 bytes of its DER form.
    file(READ ${CMAKE_BINARY_DIR}/test-keys/publisher.pub.der der HEX)
    string(LENGTH "${der}" der_length)
    math(EXPR key_start "${der_length} - 64")
    string(SUBSTRING "${der}" ${key_start} 64 KOVRA_PUBLISHER_KEY)
  else()
    set(KOVRA_TEST_SIGNING_KEY "")
  endif()
endif()

set(KOVRA_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.h.in ${KOVRA_GENERATED_DIR}/kovra/build_settings.h @ONLY)
add_library(kovra_build_settings INTERFACE)
target_include_directories(kovra_build_settings INTERFACE ${KOVRA_GENERATED_DIR})
