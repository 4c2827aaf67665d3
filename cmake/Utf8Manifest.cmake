# clipmill_utf8_manifest(<target>): gives a Windows executable the manifest
# that makes its ANSI code page UTF-8. MSVC's linker writes a manifest of its
# own and merges the listed .manifest files into it; mingw-w64 makes none, so
# there the manifest goes in as a resource. Nothing on other systems.
set(CLIPMILL_UTF8_MANIFEST_DIR ${CMAKE_CURRENT_LIST_DIR}/../resources/windows)
if(WIN32 AND NOT MSVC)
  # The resource compiler (windres) is a language of its own to CMake.
  enable_language(RC)
endif()

function(clipmill_utf8_manifest target)
  if(NOT WIN32)
    return()
  endif()
  if(MSVC)
    target_sources(${target} PRIVATE ${CLIPMILL_UTF8_MANIFEST_DIR}/utf8.manifest)
  else()
    target_sources(${target} PRIVATE ${CLIPMILL_UTF8_MANIFEST_DIR}/utf8_manifest.rc)
  endif()
endfunction()
