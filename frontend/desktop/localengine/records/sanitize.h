// What a discovery run's inputs are cleaned by before the engine learns from them: the privacy
// filters of texts and addresses, and the sanitising of a scan and of harvested signals, whole
// or a record at a time. Public: the engine's driver cleans a signals document with the same
// rules as a run.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frontend/desktop/localengine/localengine.h"
#include "frontend/desktop/localfs/localfs.h"

namespace tessaron::localengine {

// ---- Privacy filters for discovery input (privacy.cpp) ------------------------------------------

// The text names a private area the engine must never learn from (password managers, the
// product's own vault, patient portals).
bool IsDeniedDiscoveryText(std::string_view text);
// The address's host belongs to a private area (banking, payments, sign-in, health, consumer
// services, password managers). Takes absolute addresses and bare host-and-path texts.
bool IsDeniedDiscoveryUrl(std::string_view url);
// The cleaned absolute http(s) address (no user information, no fragment, no sensitive or
// secret-bearing query pair, the rest of the query sorted and re-encoded), or empty.
std::string sanitizeSignalURL(std::string_view url);

// ---- Input sanitising (sanitize.cpp) ------------------------------------------------------------

localfs::ScanResult sanitizeScanForEngine(const localfs::ScanResult& scan);
// The same, taking the kept records out of a scan the caller hands over.
localfs::ScanResult sanitizeScanForEngine(localfs::ScanResult&& scan);
BrowserSignals sanitizeSignals(const BrowserSignals& signals);
// sanitizeSignals record by record: the kept and cleaned record, or none when it is dropped
// (for a document read a record at a time).
std::optional<MeetingSignal> sanitizeMeeting(const MeetingSignal& m);
std::optional<EmailSignal> sanitizeEmail(const EmailSignal& e);
std::optional<ChatSignal> sanitizeChat(const ChatSignal& c);
std::optional<CalendarSignal> sanitizeCalendarEvent(const CalendarSignal& ev);
std::optional<BrowserVisitSignal> sanitizeBrowserVisit(const BrowserVisitSignal& v);
std::optional<BrowserDownloadSignal> sanitizeBrowserDownload(const BrowserDownloadSignal& d);
std::vector<std::string> sanitizeConnectedTools(const std::vector<std::string>& tools);
std::string sanitizeUserPainGoal(std::string_view goal);

}  // namespace tessaron::localengine
