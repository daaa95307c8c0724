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
set(KOVRA_PUBLISHER_KEY "" CACHE STRING "Ed25519 publisher public key (hex, 32 bytes) that update installers are verified against")
option(KOVRA_TEST_BUILD "Build against the test platform (kovra.test) with test keys" OFF)

if(KOVRA_TEST_BUILD)
  set(KOVRA_PLATFORM_DOMAIN "kovra.test")
  set(KOVRA_PLATFORM_ORIGIN "https://www.kovra.test")
  set(KOVRA_SECOND_HOST "app.kovra.test")
endif()

set(KOVRA_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.h.in ${KOVRA_GENERATED_DIR}/kovra/build_settings.h @ONLY)
add_library(kovra_build_settings INTERFACE)
target_include_directories(kovra_build_settings INTERFACE ${KOVRA_GENERATED_DIR})
