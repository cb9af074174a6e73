# Build constants. The shipped values are the defaults; a build may override any of them.
set(TESSARON_VERSION "0.1.830" CACHE STRING "Product version")
set(TESSARON_BUILD_NUMBER "830" CACHE STRING "Decimal build number")
set(TESSARON_CHANNEL "production" CACHE STRING "Build channel")
set(TESSARON_BRANCH "" CACHE STRING "Source branch")
set(TESSARON_WORKTREE "" CACHE STRING "Source work tree name")
set(TESSARON_TEST_FLAG "0" CACHE STRING "1 marks a test build that refuses real side effects")
set(TESSARON_PRODUCT_DOMAIN "tessaron.app" CACHE STRING "The product's own domain name")

# The source revision, dirty flag and build time are read when the build is configured.
execute_process(COMMAND git rev-parse HEAD WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}"
  OUTPUT_VARIABLE _tessaron_commit OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET
  RESULT_VARIABLE _tessaron_git_rc)
if(NOT _tessaron_git_rc EQUAL 0 OR NOT _tessaron_commit MATCHES "^[0-9a-f]+$")
  set(_tessaron_commit "")
endif()
set(_tessaron_dirty "false")
if(_tessaron_commit)
  execute_process(COMMAND git status --porcelain --untracked-files=no
    WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}" OUTPUT_VARIABLE _tessaron_status ERROR_QUIET)
  if(_tessaron_status)
    set(_tessaron_dirty "true")
  endif()
endif()
set(TESSARON_COMMIT "${_tessaron_commit}" CACHE STRING "Source revision (40 hex digits)")
set(TESSARON_DIRTY "${_tessaron_dirty}" CACHE STRING "Whether the tree had uncommitted changes")
string(TIMESTAMP TESSARON_BUILT_AT "%Y-%m-%dT%H:%M:%SZ" UTC)
