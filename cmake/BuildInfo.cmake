# Build constants. The shipped values are the defaults; a build may override any of them.
set(TESSARON_VERSION "0.1.830" CACHE STRING "Product version")
set(TESSARON_BUILD_NUMBER "830" CACHE STRING "Decimal build number")
# The build channel. A shipped build is "production"; the `local` preset builds "local", the
# channel that scripts/run starts with the simulated backend. Only local and development builds
# (and an empty channel) can switch the local mock pilot on.
set(TESSARON_CHANNEL "production" CACHE STRING
  "Build channel: production, beta, stage, local or development")
set_property(CACHE TESSARON_CHANNEL PROPERTY STRINGS production beta stage local development)
if(NOT TESSARON_CHANNEL MATCHES "^(|development|local|stage|beta|production)$")
  message(FATAL_ERROR "TESSARON_CHANNEL must be empty or one of development, local, stage, beta, "
                      "production (not \"${TESSARON_CHANNEL}\")")
endif()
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
# A re-run of CMake for the same source revision and state (a new file found by a glob, a changed
# list) keeps the build time it gave before, so the build constants stay as they are and nothing
# that includes them is compiled again.
set(_tessaron_built_key "${_tessaron_commit}|${_tessaron_dirty}|${TESSARON_VERSION}|${TESSARON_CHANNEL}")
if(DEFINED CACHE{_TESSARON_BUILT_KEY} AND "$CACHE{_TESSARON_BUILT_KEY}" STREQUAL "${_tessaron_built_key}")
  set(TESSARON_BUILT_AT "$CACHE{_TESSARON_BUILT_AT}")
else()
  string(TIMESTAMP TESSARON_BUILT_AT "%Y-%m-%dT%H:%M:%SZ" UTC)
  set(_TESSARON_BUILT_KEY "${_tessaron_built_key}" CACHE INTERNAL "")
  set(_TESSARON_BUILT_AT "${TESSARON_BUILT_AT}" CACHE INTERNAL "")
endif()

# Sign-in: the identity provider's frontend API origin (HTTPS), the desktop's public OAuth client
# identifier (16 letters and digits) and a build-time loopback port for the sign-in callback
# (empty in a shipped build, which then uses 48123). CLERK_FRONTEND_API_URL,
# CLERK_OAUTH_CLIENT_ID and TESSARON_OAUTH_REDIRECT_PORT override them at run time.
set(TESSARON_OAUTH_FRONTEND_API_URL "https://clerk.tessaron.app" CACHE STRING
  "Identity provider frontend API origin used for sign-in")
set(TESSARON_OAUTH_CLIENT_ID "Tq7mW2xKp9LdR4sN" CACHE STRING
  "Public OAuth client identifier of the desktop program")
set(TESSARON_OAUTH_REDIRECT_PORT "" CACHE STRING
  "Loopback port of the sign-in callback; empty uses 48123")
if(TESSARON_OAUTH_CLIENT_ID AND NOT TESSARON_OAUTH_CLIENT_ID MATCHES "^[A-Za-z0-9]+$")
  message(FATAL_ERROR "TESSARON_OAUTH_CLIENT_ID must be letters and digits")
endif()
if(TESSARON_OAUTH_REDIRECT_PORT AND NOT TESSARON_OAUTH_REDIRECT_PORT MATCHES "^[0-9]+$")
  message(FATAL_ERROR "TESSARON_OAUTH_REDIRECT_PORT must be a decimal port")
endif()

# The https origin of the product's private inference gateway. A shipped build always has one, so
# the bastion tunnel stays off; TESSARON_INFERENCE_ORIGIN overrides it at run time.
set(TESSARON_INFERENCE_ORIGIN_DEFAULT "https://inference.tessaron.app" CACHE STRING
  "Built-in origin of the private inference gateway (empty: none, the tunnel may run)")
# The name under which the gateway answers through the tunnel's https forward when the forward
# names none; TESSARON_INFERENCE_HOST overrides it at run time.
set(TESSARON_INFERENCE_HOST_DEFAULT "inference.tessaron.internal" CACHE STRING
  "Host name of the private inference gateway behind the bastion tunnel")

# The customer-owned AWS deployment's stack-creation address: the AWS console that shows the
# CloudFormation quick-create page, and the https address under which the product publishes its
# stack template ("/byoc/tessaron-byoc-v1.yaml" below it).
set(TESSARON_BYOC_CONSOLE_URL "https://console.aws.amazon.com" CACHE STRING
  "AWS console address of the customer-owned stack's quick-create page")
set(TESSARON_BYOC_TEMPLATE_BASE_URL "https://downloads.${TESSARON_PRODUCT_DOMAIN}" CACHE STRING
  "Address under which the product publishes its customer-owned stack template")
foreach(_tessaron_byoc_url TESSARON_BYOC_CONSOLE_URL TESSARON_BYOC_TEMPLATE_BASE_URL)
  if(NOT ${_tessaron_byoc_url} MATCHES "^https://[A-Za-z0-9.-]+(:[0-9]+)?(/[A-Za-z0-9._~/-]*)?$")
    message(FATAL_ERROR "${_tessaron_byoc_url} must be an https address without query or fragment")
  endif()
endforeach()
