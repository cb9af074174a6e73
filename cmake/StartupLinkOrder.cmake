# The libraries the program names first among those it needs, so that the dynamic loader finds
# their symbols early in its search at start.
#
# Before main, the loader looks up every symbol that every library imports through the whole
# list of loaded libraries, in breadth-first order from the program, and a lookup's cost grows
# with the place of the library that defines the symbol. One of WebKit's voice libraries binds
# some 31,000 of its own symbols that way and sat 75th of the program's 237 libraries: about a
# third of all the loader's work before the window. Named by the program, a library moves to the
# front of that order; its dependencies stay where they were.
#
# Chosen from the loader's own record of a start ("LD_DEBUG=bindings,scopes Tessaron
# chrome-extension://x", which ends right after main begins): the libraries with the largest
# count of bindings times place, keeping only those whose move changes no binding (the loader's
# record of bindings is the same before and after), that is no symbol that an earlier library
# also defines (libc, libstdc++, JavaScriptCore and gRPC would
# change which copy of a few shared template symbols wins, so they stay where they are).
# The voice library alone took the loader's count of places searched from 6.2 to 3.9 million
# (the bare WebKit window's is 3.1 million) and the program's time to main by about 15 ms; the
# other four, 3.5 million and some 6 ms more. NSS was a fifth until the program stopped loading
# poppler, which alone brought it in.
set(TESSARON_LINK_FIRST
  libflite_cmu_time_awb.so.1 libyuv.so.0 libgnutls.so.30 libepoxy.so.0)

# The paths of those installed here, in that order, in out_var; one not installed is left out.
# The caller links them in the same option list as the rest of its first libraries: CMake keeps
# only one of each repeated link option, which would pull two such lists apart.
function(tessaron_startup_link_first out_var)
  set(_first "")
  foreach(_soname IN LISTS TESSARON_LINK_FIRST)
    string(MAKE_C_IDENTIFIER "${_soname}" _var)
    find_library(TESSARON_FIRST_${_var} NAMES "${_soname}")
    if(TESSARON_FIRST_${_var})
      list(APPEND _first "${TESSARON_FIRST_${_var}}")
    endif()
  endforeach()
  set(${out_var} "${_first}" PARENT_SCOPE)
endfunction()
