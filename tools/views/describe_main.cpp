// tessaron-describe-query: the title and the definition the interface shows for a live query.
//
//   tessaron-describe-query sql STATEMENT [VALUES]     VALUES: the JSON list of supplied values
//   tessaron-describe-query file QUERY [SHEET]         QUERY: the JSON text of the file query
//
// Standard output: the title on the first line, the definition on the second (either may be
// empty). Exit status 0, or 2 for a usage error.
#include <cstdio>
#include <string>
#include <string_view>

#include "frontend/desktop/views/describe.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: tessaron-describe-query sql STATEMENT [VALUES]\n"
               "       tessaron-describe-query file QUERY [SHEET]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) return Usage();
  std::string_view kind = argv[1];
  std::string second = argc == 4 ? argv[3] : "";
  tessaron::views::QueryDescription d;
  if (kind == "sql") {
    d = tessaron::views::describeLiveSQL(argv[2], second);
  } else if (kind == "file") {
    d = tessaron::views::describeFileQuery(argv[2], second);
  } else {
    return Usage();
  }
  std::printf("%s\n%s\n", d.title.c_str(), d.definition.c_str());
  return 0;
}
