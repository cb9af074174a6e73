// A window test's X display, chosen by ctest. The window tests of a run hold one display each
// (the "displays" resource of the run's resource specification): a window that goes while
// another test asks the X server about its own can fail that query, so two never share one.
// The run that starts several virtual screens names them in TESSARON_TEST_DISPLAY_<id>; without
// them the one display of the build's own specification is the DISPLAY the test was given.
#include <cstdlib>
#include <string>

namespace {

// ctest hands the allocation as "id:<id>,slots:<n>".
std::string allocatedDisplayID() {
  const char* count = std::getenv("CTEST_RESOURCE_GROUP_COUNT");
  const char* group = std::getenv("CTEST_RESOURCE_GROUP_0_DISPLAYS");
  if (count == nullptr || group == nullptr) return {};
  std::string g(group);
  if (g.rfind("id:", 0) != 0) return {};
  return g.substr(3, g.find(',') == std::string::npos ? std::string::npos : g.find(',') - 3);
}

// Before main, so GTK and every child the test starts see the chosen display.
const bool displayChosen = [] {
  std::string id = allocatedDisplayID();
  if (id.empty()) return false;
  const char* display = std::getenv(("TESSARON_TEST_DISPLAY_" + id).c_str());
  if (display == nullptr || *display == '\0') return false;
  return setenv("DISPLAY", display, 1) == 0;
}();

}  // namespace
