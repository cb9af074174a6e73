// A body served in small pieces, so the stream readers' lines cross read boundaries.
#pragma once

#include <algorithm>
#include <cstring>
#include <string_view>

#include "backend/platform/modelcall/http.h"

namespace tessaron::pilotchat::fuzzing {

class PieceReader : public modelcall::Reader {
 public:
  PieceReader(std::string_view data, size_t piece) : data_(data), piece_(piece) {}
  modelcall::ReadResult Read(char* buf, size_t n) override {
    if (data_.empty()) return {0, modelcall::ErrEOF};
    size_t k = std::min({n, piece_, data_.size()});
    std::memcpy(buf, data_.data(), k);
    data_.remove_prefix(k);
    return {k, core::Error()};
  }

 private:
  std::string_view data_;
  size_t piece_;
};

}  // namespace tessaron::pilotchat::fuzzing
