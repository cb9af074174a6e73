# gRPC, protobuf, Abseil and RE2 linked into the program from their archives instead of loaded
# as shared libraries at its start.
#
# They are some thirty of the program's libraries. Each costs the loader a file to map, its own
# relocations and one more place in the search of every later symbol: together about 28 ms before
# main, which is most of what the program's start lagged behind a bare WebKit window by. Linked
# from archives, only the objects the program calls are taken and their symbols are bound when the
# program is linked.
#
# Only targets with the TESSARON_STATIC_RPC property link that way (the program). Libraries, tests
# and tools link `tessaron_rpc` and get the shared libraries: the generator expressions below read
# the property of the target being linked, so one library serves both. Every library that the
# program links must reach gRPC, protobuf and RE2 through `tessaron_rpc` or PkgConfig::RE2 (never
# gRPC::grpc++ itself): a shared copy beside the linked one would be two gRPCs in one process.
# The check "ProgramLinksRpcFromArchives" holds that.
#
# WebKit still loads the core Abseil libraries (its AV1 decoder uses them). The program defines the
# Abseil symbols they import and exports them, so those libraries bind to the program's copy.
option(TESSARON_STATIC_RPC "Link gRPC, protobuf, Abseil and RE2 into the program from archives" ON)

set(_tessaron_rpc_archives "")
set(_tessaron_rpc_system "")
if(TESSARON_STATIC_RPC)
  execute_process(
    COMMAND "${PKG_CONFIG_EXECUTABLE}" --static --libs-only-l grpc++ protobuf re2
    OUTPUT_VARIABLE _rpc_flags RESULT_VARIABLE _rpc_rc OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT _rpc_rc EQUAL 0)
    message(STATUS "gRPC's static link flags are not known: the program links it as shared libraries")
    set(TESSARON_STATIC_RPC OFF)
  else()
    separate_arguments(_rpc_flags UNIX_COMMAND "${_rpc_flags}")
    list(REMOVE_DUPLICATES _rpc_flags)
    foreach(_flag IN LISTS _rpc_flags)
      string(REGEX REPLACE "^-l" "" _name "${_flag}")
      if(_name MATCHES "^(grpc\\+\\+|grpc|gpr|upb|address_sorting|cares|re2|protobuf|absl_.+)$")
        string(MAKE_C_IDENTIFIER "${_name}" _id)
        find_library(TESSARON_ARCHIVE_${_id} NAMES "lib${_name}.a")
        if(NOT TESSARON_ARCHIVE_${_id})
          message(STATUS "lib${_name}.a is not installed: the program links gRPC as shared libraries")
          set(TESSARON_STATIC_RPC OFF)
          break()
        endif()
        list(APPEND _tessaron_rpc_archives "${TESSARON_ARCHIVE_${_id}}")
      else()
        # The system's own (OpenSSL, zlib, libc's parts) stay shared: WebKit loads them anyway.
        list(APPEND _tessaron_rpc_system "-l${_name}")
      endif()
    endforeach()
  endif()
endif()

set(_tessaron_rpc_linked "$<BOOL:$<TARGET_PROPERTY:TESSARON_STATIC_RPC>>")

# The archives as one group, for the program; a target that depends on it is placed before it, so
# every library of ours that calls into them comes first on the program's link line.
add_library(tessaron_rpc_archives INTERFACE)
if(TESSARON_STATIC_RPC)
  string(REPLACE ";" "," _group "${_tessaron_rpc_archives}")
  target_link_libraries(tessaron_rpc_archives INTERFACE
    "$<${_tessaron_rpc_linked}:$<LINK_GROUP:RESCAN,${_group}>>"
    "$<${_tessaron_rpc_linked}:${_tessaron_rpc_system}>" Threads::Threads)
endif()

add_library(tessaron_rpc INTERFACE)
target_link_libraries(tessaron_rpc INTERFACE
  "$<$<NOT:${_tessaron_rpc_linked}>:gRPC::grpc++;protobuf::libprotobuf;absl::time>"
  tessaron_rpc_archives)
# The headers are the same either way; the shared targets carry their directories.
target_include_directories(tessaron_rpc SYSTEM INTERFACE
  $<TARGET_PROPERTY:gRPC::grpc++,INTERFACE_INCLUDE_DIRECTORIES>
  $<TARGET_PROPERTY:protobuf::libprotobuf,INTERFACE_INCLUDE_DIRECTORIES>)

# RE2 is called from most packages through PkgConfig::RE2: for the program it comes from the group.
get_target_property(_re2_libraries PkgConfig::RE2 INTERFACE_LINK_LIBRARIES)
set_target_properties(PkgConfig::RE2 PROPERTIES INTERFACE_LINK_LIBRARIES
  "$<$<NOT:${_tessaron_rpc_linked}>:${_re2_libraries}>;tessaron_rpc_archives")
