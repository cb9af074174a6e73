# The schema toolchain: protoc and the gRPC C++ plugin over a service folder's .proto files,
# making one library per folder. Imports are written from the source root
# ("backend/services/quends/api/quends.proto"); the google/api and google/rpc schemas come from
# Debian's golang-github-gogo-googleapis-dev and the well-known types from libprotobuf-dev.

set(TESSARON_GOOGLEAPIS_DIR "/usr/share/gocode/src/github.com/gogo/googleapis"
    CACHE PATH "Folder holding google/api and google/rpc schemas")
find_program(TESSARON_PROTOC protoc REQUIRED)
find_program(TESSARON_GRPC_CPP_PLUGIN grpc_cpp_plugin REQUIRED)
set(TESSARON_PROTO_GEN_DIR "${PROJECT_BINARY_DIR}/proto")

# _tessaron_protoc(<out-var-sources> <out-var-headers> <include-root> <grpc> <files...>)
function(_tessaron_protoc out_srcs out_hdrs root grpc)
  set(srcs)
  set(hdrs)
  foreach(proto IN LISTS ARGN)
    get_filename_component(abs "${proto}" ABSOLUTE)
    file(RELATIVE_PATH rel "${root}" "${abs}")
    string(REGEX REPLACE "\\.proto$" "" stem "${rel}")
    set(outs "${TESSARON_PROTO_GEN_DIR}/${stem}.pb.cc" "${TESSARON_PROTO_GEN_DIR}/${stem}.pb.h")
    set(args --cpp_out=${TESSARON_PROTO_GEN_DIR})
    if(grpc)
      list(APPEND outs "${TESSARON_PROTO_GEN_DIR}/${stem}.grpc.pb.cc"
                       "${TESSARON_PROTO_GEN_DIR}/${stem}.grpc.pb.h"
                       "${TESSARON_PROTO_GEN_DIR}/${stem}_mock.grpc.pb.h")
      list(APPEND args --grpc_out=generate_mock_code=true:${TESSARON_PROTO_GEN_DIR}
                       --plugin=protoc-gen-grpc=${TESSARON_GRPC_CPP_PLUGIN})
    endif()
    add_custom_command(
      OUTPUT ${outs}
      COMMAND ${CMAKE_COMMAND} -E make_directory "${TESSARON_PROTO_GEN_DIR}"
      COMMAND ${TESSARON_PROTOC} ${args}
              -I "${PROJECT_SOURCE_DIR}" -I "${TESSARON_GOOGLEAPIS_DIR}" -I /usr/include
              "${abs}"
      DEPENDS "${abs}" ${TESSARON_PROTOC}
      COMMENT "protoc ${rel}"
      VERBATIM)
    foreach(o IN LISTS outs)
      if(o MATCHES "\\.cc$")
        list(APPEND srcs "${o}")
      else()
        list(APPEND hdrs "${o}")
      endif()
    endforeach()
  endforeach()
  set(${out_srcs} ${srcs} PARENT_SCOPE)
  set(${out_hdrs} ${hdrs} PARENT_SCOPE)
endfunction()

# The sanitizers check our code, not protoc's: instrumented, the generated messages and stubs are
# about 70 MB of check records and 37 MB of code in every program that links the services'
# schemas, which filled a CI machine's disk. Left plain, they run beside instrumented code as any
# uninstrumented library does (the address checks still cover every byte our code touches).
function(_tessaron_unsanitized target)
  if(TESSARON_SANITIZE)
    target_compile_options(${target} PRIVATE -fno-sanitize=address,undefined)
  endif()
endfunction()

# tessaron_proto_library(NAME <target> PROTOS a.proto ... [DEPS other_proto_targets...]
#                        [NO_GRPC])
# Generated headers are included by their source path with .pb.h / .grpc.pb.h, for example
# "backend/services/quends/api/quends.grpc.pb.h".
function(tessaron_proto_library)
  cmake_parse_arguments(ARG "NO_GRPC" "NAME" "PROTOS;DEPS" ${ARGN})
  set(grpc TRUE)
  if(ARG_NO_GRPC)
    set(grpc FALSE)
  endif()
  _tessaron_protoc(srcs hdrs "${PROJECT_SOURCE_DIR}" ${grpc} ${ARG_PROTOS})
  add_library(${ARG_NAME} STATIC ${srcs} ${hdrs})
  target_include_directories(${ARG_NAME} PUBLIC "${TESSARON_PROTO_GEN_DIR}")
  target_link_libraries(${ARG_NAME} PUBLIC tessaron_googleapis ${ARG_DEPS}
                        tessaron_rpc)
  # Generated code is not ours to warn about.
  target_compile_options(${ARG_NAME} PRIVATE -w)
  _tessaron_unsanitized(${ARG_NAME})
  if(TESSARON_SKIP_COMPILE)
    set_target_properties(${ARG_NAME} PROPERTIES CXX_COMPILER_LAUNCHER "${TESSARON_SKIP_COMPILE}")
  endif()
endfunction()

# google/api (HTTP annotations) and google/rpc (status, error details), shared by every schema.
if(NOT TARGET tessaron_googleapis)
  _tessaron_protoc(_gapi_srcs _gapi_hdrs "${TESSARON_GOOGLEAPIS_DIR}" FALSE
    "${TESSARON_GOOGLEAPIS_DIR}/google/api/http.proto"
    "${TESSARON_GOOGLEAPIS_DIR}/google/api/annotations.proto"
    "${TESSARON_GOOGLEAPIS_DIR}/google/rpc/status.proto"
    "${TESSARON_GOOGLEAPIS_DIR}/google/rpc/code.proto"
    "${TESSARON_GOOGLEAPIS_DIR}/google/rpc/error_details.proto")
  add_library(tessaron_googleapis STATIC ${_gapi_srcs} ${_gapi_hdrs})
  target_include_directories(tessaron_googleapis PUBLIC "${TESSARON_PROTO_GEN_DIR}")
  target_link_libraries(tessaron_googleapis PUBLIC tessaron_rpc)
  target_compile_options(tessaron_googleapis PRIVATE -w)
  _tessaron_unsanitized(tessaron_googleapis)
  if(TESSARON_SKIP_COMPILE)
    set_target_properties(tessaron_googleapis PROPERTIES CXX_COMPILER_LAUNCHER "${TESSARON_SKIP_COMPILE}")
  endif()
endif()
