// The strict reading of the user's "comms" configuration document (e-mail style preferences:
// voice fingerprint, default greeting and sign-off, the mixed-recipient flag and up to 50
// contact style rules) into the composer's records. The text is decoded strictly, normalised
// (trimmed, lower-cased, de-duplicated, defaulted) and checked against fixed limits; the first
// problem is reported in one sentence.
//
// Stateless and without side effects: safe from any thread, and a caller may retry with a
// corrected document at any time.
#pragma once

#include <set>
#include <string>
#include <string_view>

#include "backend/platform/emaildraft/types.h"
#include "core/result.h"

namespace tessaron::notifications {

// The normalised document; on failure an error that wraps ErrInvalidUserConfig ("invalid user
// config: <detail>") and no document at all.
core::Result<emaildraft::CommsConfigDoc> ParseCommsConfig(std::string_view raw);

// Helpers of ParseCommsConfig, exposed for their own tests.
core::Error decodeStrictJSON(std::string_view bytes, emaildraft::CommsConfigDoc* target);
core::Error validateVoiceFingerprint(emaildraft::CommsConfigDoc* doc);
core::Error validateContactStyleRule(size_t index, emaildraft::ContactStyleRule* rule,
                                     std::set<std::string>* seenIDs);
core::Result<std::string> validateBoundedText(std::string_view label, std::string_view value,
                                              size_t limit);
core::Result<std::string> validateAddressPattern(std::string_view label, std::string_view value,
                                                 bool requireLocalPart);

}  // namespace tessaron::notifications
