# The libraries of the whole build, found once. Packages link the imported targets below.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(fmt REQUIRED)
find_package(ZLIB REQUIRED)
find_package(Protobuf REQUIRED)
find_package(gRPC CONFIG REQUIRED)

pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)
include("${CMAKE_CURRENT_LIST_DIR}/ProgramArchives.cmake")

if(TESSARON_TESTS)
  find_package(GTest REQUIRED)
endif()
if(TESSARON_BENCH)
  find_package(benchmark REQUIRED)
endif()

# Optional groups: a package that needs one checks the matching variable, so the foundation
# builds before every library of the later packages is installed.
pkg_check_modules(SQLITE3 QUIET IMPORTED_TARGET sqlite3)
pkg_check_modules(CURL QUIET IMPORTED_TARGET libcurl)
pkg_check_modules(MICROHTTPD QUIET IMPORTED_TARGET libmicrohttpd)
pkg_check_modules(LIBSSH QUIET IMPORTED_TARGET libssh)
pkg_check_modules(LIBZIP QUIET IMPORTED_TARGET libzip)
pkg_check_modules(PUGIXML QUIET IMPORTED_TARGET pugixml)
pkg_check_modules(EXPAT QUIET IMPORTED_TARGET expat)
pkg_check_modules(GMIME QUIET IMPORTED_TARGET gmime-3.0)
pkg_check_modules(POPPLER_CPP QUIET IMPORTED_TARGET poppler-cpp)
pkg_check_modules(GTK3 QUIET IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT QUIET IMPORTED_TARGET webkit2gtk-4.1)
# WebKit's flags carry gmodule's --export-dynamic, for programs that look their own symbols up
# at run time; nothing here does, and with it the loader checks the program's whole symbol table
# first for every symbol of every library at start (tens of milliseconds before the window).
if(TARGET PkgConfig::WEBKIT)
  get_target_property(_webkit_link_options PkgConfig::WEBKIT INTERFACE_LINK_OPTIONS)
  if(_webkit_link_options)
    list(REMOVE_ITEM _webkit_link_options "-Wl,--export-dynamic")
    set_target_properties(PkgConfig::WEBKIT PROPERTIES INTERFACE_LINK_OPTIONS "${_webkit_link_options}")
  endif()
endif()
pkg_check_modules(JSC QUIET IMPORTED_TARGET javascriptcoregtk-4.1)
# The terminal emulator bounds its scripts' run time through the interpreter's execution time
# limit, which the library exports but its public headers leave out: a library without it fails
# here rather than at run time.
if(TARGET PkgConfig::JSC)
  include(CheckCXXSourceCompiles)
  set(CMAKE_REQUIRED_LIBRARIES PkgConfig::JSC)
  check_cxx_source_compiles([[
    #include <JavaScriptCore/JavaScript.h>
    extern "C" {
    typedef bool (*JSShouldTerminateCallback)(JSContextRef, void*);
    JS_EXPORT void JSContextGroupSetExecutionTimeLimit(JSContextGroupRef, double,
                                                       JSShouldTerminateCallback, void*);
    JS_EXPORT void JSContextGroupClearExecutionTimeLimit(JSContextGroupRef);
    }
    int main() {
      JSContextGroupRef g = JSContextGroupCreate();
      JSContextGroupSetExecutionTimeLimit(g, 1.0, nullptr, nullptr);
      JSContextGroupClearExecutionTimeLimit(g);
      JSContextGroupRelease(g);
      return 0;
    }]] TESSARON_JSC_EXECUTION_TIME_LIMIT)
  unset(CMAKE_REQUIRED_LIBRARIES)
  if(NOT TESSARON_JSC_EXECUTION_TIME_LIMIT)
    message(FATAL_ERROR "javascriptcoregtk-4.1 does not export JSContextGroupSetExecutionTimeLimit, "
                        "which the terminal emulator needs to bound its scripts")
  endif()
endif()
pkg_check_modules(LIBSECRET QUIET IMPORTED_TARGET libsecret-1)
pkg_check_modules(GIO QUIET IMPORTED_TARGET gio-2.0)
pkg_check_modules(GIO_UNIX QUIET IMPORTED_TARGET gio-unix-2.0)
pkg_check_modules(GDK_PIXBUF QUIET IMPORTED_TARGET gdk-pixbuf-2.0)
pkg_check_modules(XCB QUIET IMPORTED_TARGET xcb)
# Debian builds cpp-httplib as a library whose header must see the feature macros it was built
# with (TLS changes the layout of its classes): every user links tessaron_httplib.
pkg_check_modules(CPPHTTPLIB REQUIRED IMPORTED_TARGET GLOBAL cpp-httplib)
add_library(tessaron_httplib INTERFACE)
target_link_libraries(tessaron_httplib INTERFACE PkgConfig::CPPHTTPLIB OpenSSL::SSL Threads::Threads)
