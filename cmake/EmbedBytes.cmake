# The one way files are compiled into the program as bytes, shared by the scripts that do it (the
# web interface, the browser extension, the terminal emulator's scripts). Included in -P mode.
#
#   set(arrays "") set(entries "") set(n 0)
#   embed_bytes("${dir}/${f}" "${f}" arrays entries n)
#
# appends to `arrays` a `const char kFile<n>[]` holding the file's bytes and a closing NUL, and
# to `entries` the line `{"<name>", std::string_view(kFile<n>, <size>)},`, then counts n up.
cmake_minimum_required(VERSION 3.25)

function(embed_bytes file name arrays entries counter)
  file(READ "${file}" _hex HEX)
  string(LENGTH "${_hex}" _len)
  math(EXPR _bytes "${_len} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," _body "${_hex}")
  # Long lines keep compilers fast: break every 32 bytes.
  string(REGEX REPLACE "(('\\\\x[0-9a-f][0-9a-f]',){32})" "\\1\n" _body "${_body}")
  set(_n "${${counter}}")
  set(${arrays} "${${arrays}}alignas(16) const char kFile${_n}[] = {\n${_body}'\\0'};\n"
      PARENT_SCOPE)
  set(${entries}
      "${${entries}}      {\"${name}\", std::string_view(kFile${_n}, ${_bytes})},\n"
      PARENT_SCOPE)
  math(EXPR _n "${_n} + 1")
  set(${counter} "${_n}" PARENT_SCOPE)
endfunction()
