# Every external library, found once, as imported targets the modules link against.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(ICU 72 REQUIRED COMPONENTS uc i18n)

pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(LIBCURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlidec libbrotlienc)

# Standalone Asio is header-only. Its test for std::aligned_alloc reads a macro of the standard
# library before including any standard header, so it comes out differently in files that include
# Asio first: frames allocated with operator new in one file were then released with free() in
# another. Turned off, every file uses aligned operator new and delete.
add_library(asio INTERFACE)
target_compile_definitions(asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED ASIO_DISABLE_STD_ALIGNED_ALLOC)
target_link_libraries(asio INTERFACE Threads::Threads)

if(KOVRA_TESTS)
  find_package(GTest REQUIRED)
endif()
if(KOVRA_BENCH)
  find_package(benchmark REQUIRED)
endif()
