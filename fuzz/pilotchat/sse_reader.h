// A body served in small chunks, so the stream readers' lines cross read boundaries.
#pragma once

#include <algorithm>
#include <cstring>
#include <string_view>

#include "backend/platform/modelcall/http.h"

namespace tessaron::pilotchat::fuzzing {

class ChunkedReader : public modelcall::Reader {
 public:
  ChunkedReader(std::string_view data, size_t chunk) : data_(data), chunk_(chunk) {}
  modelcall::ReadResult Read(char* buf, size_t n) override {
    if (data_.empty()) return {0, modelcall::ErrEOF};
    size_t k = std::min({n, chunk_, data_.size()});
    std::memcpy(buf, data_.data(), k);
    data_.remove_prefix(k);
    return {k, core::Error()};
  }

 private:
  std::string_view data_;
  size_t chunk_;
};

}  // namespace tessaron::pilotchat::fuzzing
