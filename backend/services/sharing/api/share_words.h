// The words by which the desktop's interface names the values of the share enumerations
// (ShareKind, ShareScope, ShareMode, ShareStatus, RunsScope, MountStatus): the value's name
// without the enumeration's prefix, in lower case ("pull_link" for SHARE_KIND_PULL_LINK).
//
// Towards the service a word is trimmed and compared regardless of case; the empty word gives
// the _UNSPECIFIED value and any other word is refused, so a request is never sent with a value
// the interface did not mean. Back from the service, _UNSPECIFIED and numbers outside the table
// (the enumerations are open) give the empty word.
//
// Pure functions over the compiled-in descriptors: safe from any thread.
#pragma once

#include <google/protobuf/descriptor.h>

#include <string>
#include <string_view>

#include "backend/services/sharing/api/sharing.pb.h"
#include "core/result.h"

namespace tessaron::sharing::v1 {

// The cause of every refused word.
extern const core::Error ErrUnknownShareWord;  // "sharing: unknown word"

// The value that the word names in the enumeration, or ErrUnknownShareWord wrapped with the
// enumeration and the word: "sharing: unknown word: share kind \"folder\"".
core::Result<int> ValueFromWord(const google::protobuf::EnumDescriptor* type,
                                std::string_view word);
// The word of a value; empty for _UNSPECIFIED and for numbers the table lacks.
std::string WordOf(const google::protobuf::EnumDescriptor* type, int value);

core::Result<ShareKind> ShareKindFromWord(std::string_view word);
core::Result<ShareScope> ShareScopeFromWord(std::string_view word);
core::Result<ShareMode> ShareModeFromWord(std::string_view word);
core::Result<ShareStatus> ShareStatusFromWord(std::string_view word);
core::Result<RunsScope> RunsScopeFromWord(std::string_view word);
core::Result<MountStatus> MountStatusFromWord(std::string_view word);

// Take int, not the enumeration, so that a number outside the table read from the wire passes.
std::string ShareKindWord(int value);
std::string ShareScopeWord(int value);
std::string ShareModeWord(int value);
std::string ShareStatusWord(int value);
std::string RunsScopeWord(int value);
std::string MountStatusWord(int value);

}  // namespace tessaron::sharing::v1
