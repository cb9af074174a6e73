// Protobuf logs every string field that is not UTF-8 as it parses a message; random input is
// full of them, and the log (hundreds of MB a minute) would drown the fuzzer's own output. A
// harness that parses messages calls QuietProtobuf() at the start of each input.
#pragma once

#include <google/protobuf/stubs/logging.h>

namespace tessaron::fuzzing {

inline void QuietProtobuf() {
  static const bool quiet = (google::protobuf::SetLogHandler(nullptr), true);  // null: drop all
  (void)quiet;
}

}  // namespace tessaron::fuzzing
