# libcurl for the provider: built here from Debian's curl source package (scripts/setup.sh unpacks it
# into ${ZERV_DEPS_DIR}/curl-src) as a reduced static library: HTTP and HTTPS only, OpenSSL, c-ares
# for name resolution (never the C library's resolver and its NSS modules), zlib, HTTP/2 through
# nghttp2. No GSSAPI, LDAP, RTMP, SSH, IDN, PSL, brotli or zstd, and no built-in CA locations: trust
# is found at run time (cli/pkg/base/trust.cpp). Defines CURL::libcurl.
#
# Without the unpacked source the system's shared libcurl is used instead, and the provider cannot be
# linked fully statically (ZERV_STATIC_CURL tells which one it is; ZERV_STATIC_EXECUTABLE whether the
# provider is linked as a static executable).

set(ZERV_DEPS_DIR "$ENV{ZERV_DEPS_DIR}" CACHE PATH "Where scripts/setup.sh keeps fetched sources")
if(NOT ZERV_DEPS_DIR)
  set(ZERV_DEPS_DIR "${PROJECT_SOURCE_DIR}/.deps")
endif()
set(ZERV_CURL_SOURCE_DIR "${ZERV_DEPS_DIR}/curl-src" CACHE PATH "The unpacked curl source package")

if(NOT EXISTS "${ZERV_CURL_SOURCE_DIR}/CMakeLists.txt")
  message(WARNING "No curl source in ${ZERV_CURL_SOURCE_DIR} (scripts/setup.sh --deps-only fetches it): "
                  "using the system's shared libcurl; the provider will not be a static executable.")
  set(ZERV_STATIC_CURL OFF)
  set(ZERV_STATIC_EXECUTABLE OFF)
  find_package(CURL REQUIRED)
  return()
endif()
set(ZERV_STATIC_CURL ON)
# The provider becomes a static executable, except in the checking builds: the sanitizers' run-time
# libraries cannot be linked statically.
if(ZERV_SANITIZE OR ZERV_FUZZ)
  set(ZERV_STATIC_EXECUTABLE OFF)
else()
  set(ZERV_STATIC_EXECUTABLE ON)
endif()

include(ExternalProject)
find_package(ZLIB REQUIRED)
find_path(ZERV_CARES_INCLUDE_DIR ares.h REQUIRED)
find_library(ZERV_CARES_ARCHIVE NAMES libcares.a cares_static REQUIRED)
find_library(ZERV_NGHTTP2_ARCHIVE NAMES libnghttp2.a)

set(zerv_curl_prefix "${CMAKE_BINARY_DIR}/_deps/curl")
set(zerv_curl_archive "${zerv_curl_prefix}/lib/libcurl.a")
set(zerv_curl_args
  -DCMAKE_BUILD_TYPE=Release
  "-DCMAKE_C_FLAGS_RELEASE=-O2 -DNDEBUG"
  -DCMAKE_INSTALL_PREFIX=${zerv_curl_prefix}
  -DCMAKE_INSTALL_LIBDIR=lib
  -DCMAKE_POSITION_INDEPENDENT_CODE=ON
  -DCMAKE_C_COMPILER=${CMAKE_C_COMPILER}
  -DBUILD_SHARED_LIBS=OFF
  -DBUILD_CURL_EXE=OFF
  -DBUILD_TESTING=OFF
  -DENABLE_MANUAL=OFF
  -DPICKY_COMPILER=OFF
  -DCURL_ENABLE_EXPORT_TARGET=ON
  -DHTTP_ONLY=ON
  -DCURL_DISABLE_LDAP=ON
  -DCURL_DISABLE_LDAPS=ON
  -DCURL_DISABLE_NETRC=ON
  -DCURL_USE_OPENSSL=ON
  -DCURL_DISABLE_OPENSSL_AUTO_LOAD_CONFIG=ON
  -DENABLE_ARES=ON
  -DCARES_INCLUDE_DIR=${ZERV_CARES_INCLUDE_DIR}
  -DCARES_LIBRARY=${ZERV_CARES_ARCHIVE}
  -DCURL_ZLIB=ON
  -DCURL_USE_GSSAPI=OFF
  -DCURL_USE_LIBSSH2=OFF
  -DCURL_USE_LIBSSH=OFF
  -DUSE_LIBRTMP=OFF
  -DUSE_LIBIDN2=OFF
  -DCURL_USE_LIBPSL=OFF
  -DCURL_BROTLI=OFF
  -DCURL_ZSTD=OFF
  -DCURL_CA_BUNDLE=none
  -DCURL_CA_PATH=none
  -DCURL_CA_FALLBACK=OFF)
if(ZERV_NGHTTP2_ARCHIVE)
  list(APPEND zerv_curl_args -DUSE_NGHTTP2=ON)
else()
  list(APPEND zerv_curl_args -DUSE_NGHTTP2=OFF)
  message(STATUS "No static libnghttp2: libcurl speaks HTTP/1.1 only")
endif()
# The same compiler cache and, for a cross build, the same toolchain and system root.
foreach(var CMAKE_C_COMPILER_LAUNCHER CMAKE_TOOLCHAIN_FILE ZERV_ARM_SYSROOT CMAKE_SYSROOT CMAKE_FIND_ROOT_PATH
            CMAKE_C_COMPILER_TARGET CMAKE_LIBRARY_ARCHITECTURE)
  if(${var})
    list(JOIN ${var} "|" value)
    list(APPEND zerv_curl_args "-D${var}=${value}")
  endif()
endforeach()
# 64-bit file offsets as in the rest of the program (32-bit targets); sanitizers as everywhere.
set(zerv_curl_cflags "-D_FILE_OFFSET_BITS=64")
if(ZERV_SANITIZE)
  string(APPEND zerv_curl_cflags " -fsanitize=${ZERV_SANITIZE} -fno-omit-frame-pointer -g1")
endif()
list(APPEND zerv_curl_args "-DCMAKE_C_FLAGS=${zerv_curl_cflags}")

ExternalProject_Add(zerv_curl_build
  SOURCE_DIR "${ZERV_CURL_SOURCE_DIR}"
  BINARY_DIR "${CMAKE_BINARY_DIR}/_deps/curl-build"
  INSTALL_DIR "${zerv_curl_prefix}"
  LIST_SEPARATOR "|"
  CMAKE_ARGS ${zerv_curl_args}
  BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> -j2
  BUILD_BYPRODUCTS "${zerv_curl_archive}"
  UPDATE_COMMAND ""
  PATCH_COMMAND ""
  USES_TERMINAL_BUILD ON)
file(MAKE_DIRECTORY "${zerv_curl_prefix}/include")

add_library(CURL::libcurl STATIC IMPORTED GLOBAL)
set_target_properties(CURL::libcurl PROPERTIES
  IMPORTED_LOCATION "${zerv_curl_archive}"
  INTERFACE_INCLUDE_DIRECTORIES "${zerv_curl_prefix}/include"
  INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB)
set(zerv_curl_deps "${ZERV_CARES_ARCHIVE}" OpenSSL::SSL OpenSSL::Crypto ZLIB::ZLIB Threads::Threads)
if(ZERV_NGHTTP2_ARCHIVE)
  list(PREPEND zerv_curl_deps "${ZERV_NGHTTP2_ARCHIVE}")
endif()
set_property(TARGET CURL::libcurl PROPERTY INTERFACE_LINK_LIBRARIES ${zerv_curl_deps})
add_dependencies(CURL::libcurl zerv_curl_build)
