# Writes a C++ source that holds one file's bytes, exactly, as an array, so the
# program carries the file without looking for it at run time.
# Usage: cmake -DIN=<file> -DOUT=<file.cpp> -DNAMESPACE=<ns> -DSYMBOL=<name> -P embed_file.cmake
# The source defines `const unsigned char SYMBOL[]` (with a NUL after the
# bytes, not counted) and `const std::size_t SYMBOL_SIZE` in NAMESPACE.
file(READ "${IN}" _hex HEX)
string(LENGTH "${_hex}" _len)
math(EXPR _size "${_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){24})" "\\1\n" _bytes "${_bytes}")
cmake_path(GET IN FILENAME _name)
set(_body "// Generated from ${_name} by embed_file.cmake; do not edit.\n#include <cstddef>\n\nnamespace ${NAMESPACE} {\n")
string(APPEND _body "extern const unsigned char ${SYMBOL}[];\nextern const std::size_t ${SYMBOL}_SIZE;\n")
string(APPEND _body "const unsigned char ${SYMBOL}[] = {\n${_bytes}\n0x00};\nconst std::size_t ${SYMBOL}_SIZE = ${_size};\n")
string(APPEND _body "}  // namespace ${NAMESPACE}\n")
file(WRITE "${OUT}.tmp" "${_body}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
