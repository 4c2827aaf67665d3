# cpp-httplib for the local servers of the simulator, the tests and the
# benchmarks, as one target: clipmill_httplib. Debian ships it as a compiled
# library (with OpenSSL) described by pkg-config; vcpkg and others ship the
# header-only CMake package.
add_library(clipmill_httplib INTERFACE)
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(CLIPMILL_HTTPLIB QUIET IMPORTED_TARGET cpp-httplib)
endif()
if(TARGET PkgConfig::CLIPMILL_HTTPLIB)
  target_link_libraries(clipmill_httplib INTERFACE PkgConfig::CLIPMILL_HTTPLIB)
else()
  find_package(httplib CONFIG REQUIRED)
  find_package(OpenSSL QUIET)
  target_link_libraries(clipmill_httplib INTERFACE httplib::httplib)
  if(OpenSSL_FOUND)
    target_link_libraries(clipmill_httplib INTERFACE OpenSSL::SSL OpenSSL::Crypto)
  endif()
endif()
