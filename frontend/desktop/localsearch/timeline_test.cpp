#include <gtest/gtest.h>

namespace tessaron::localsearch {
namespace {}  // namespace
}  // namespace tessaron::localsearch
