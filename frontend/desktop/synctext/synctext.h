// Synced-text hygiene: what every text taken from a work site, a service API or a command's
// output passes through before it is stored, indexed, uploaded or shown to the pilot.
//
// The patterns are compiled once, on first use, and never change; every function here is pure
// and may be called from any thread at once.
#pragma once

#include <re2/re2.h>

#include <string_view>

namespace tessaron::synctext {

// Credentials a text must never carry past us: bearer values, JSON Web Tokens, Stripe, GitHub
// and Slack tokens, and a credential label followed by ":" or "=". Case-insensitive.
const re2::RE2& observedSecretPattern();

// The stricter second test: AWS access key ids, the opening of a PEM private-key block, CSRF
// and XSRF token assignments and secret-key assignments. Case-insensitive.
const re2::RE2& syncStrictSecretPattern();

// True when either pattern finds a credential anywhere in text.
bool holdsSyncSecret(std::string_view text);

}  // namespace tessaron::synctext
