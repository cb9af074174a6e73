// A small corpus for the query engine's tests and fuzz target: mails in threads with PDF and
// sheet attachments, a spreadsheet, a transcript, chats, notes with misspelled names, and
// documents of another subject, of another tenant and of the participants scope. The caller is
// "ana" of tenant "acme"; the store's clock stands at kFixtureNow.
#pragma once

#include <string>
#include <vector>

#include "core/clock.h"
#include "frontend/desktop/localsearch/localsearch.h"

namespace tessaron::localsearch::testing {

inline constexpr const char* kFixtureTenant = "acme";
inline constexpr const char* kFixtureSubject = "ana";
// 2026-06-15T12:00:00Z.
core::Time fixtureNow();

std::vector<SourceRecord> fixtureSources();
// Chunk ids are "<doc id>#<ordinal>".
std::vector<UpsertItem> fixtureCorpus();

// Whether the fixture's caller (or another subject) may see the document: the ground truth the
// tests and the fuzz target hold every hit to.
bool fixtureVisibleTo(const std::string& docID, const std::string& tenant,
                      const std::string& subject);

}  // namespace tessaron::localsearch::testing
