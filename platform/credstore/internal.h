// Shared by the store implementations of this package; not part of its API.
#pragma once

#include <string_view>

#include "core/error.h"

namespace tessaron::credstore::internal {

// Empty when the secret fits the store's limit, else ErrTooLarge with the sizes.
core::Error CheckSecretSize(std::string_view secret);

}  // namespace tessaron::credstore::internal
