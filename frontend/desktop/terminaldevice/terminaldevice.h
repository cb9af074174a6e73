// The local state the terminal runner's trust rests on, and nothing else: the user's consent
// epoch in a small file, the device credentials in the credential store, and a guarded reader
// for the artifact files the backend asks for. This package stores, validates and reads; when
// consent is given or taken back is the runner's decision.
//
//   terminaldevice::ConsentStore consent(appConfigDir / "terminal-consent" / ns);
//   auto epoch = consent.Rotate();                        // consent given: a fresh epoch
//   auto device = terminaldevice::Load(store, account, /*create=*/true);
//   if (device.ok() && device->ConsentEpoch == *consent.Current()) { ... }
//   auto file = terminaldevice::ReadArtifact("/home/u/report.txt");
//
// A ConsentStore is thread-safe: Current and Rotate exclude each other through its lock; stores
// of different folders are independent. Load, Save and ReadArtifact hold no lock of their own
// (the runner serialises its credential writes). Secrets never appear in an error.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/crypto.h"
#include "core/error.h"
#include "core/json.h"
#include "core/mutex.h"
#include "core/result.h"
#include "platform/credstore/credstore.h"

namespace tessaron::terminaldevice {

// Every refusal of the consent file or of its rotation, whatever the cause.
extern const core::Error ErrConsentUnavailable;  // "terminal consent is unavailable"
// Stored credentials that do not validate.
extern const core::Error ErrDeviceInvalid;  // "terminal secure device settings are invalid"
// Credentials to save with a malformed ledger identity or epoch.
extern const core::Error ErrLedgerIdentityInvalid;  // "terminal secure ledger identity is invalid"
// Every refusal of an artifact file, whatever the cause.
extern const core::Error ErrInvalidArtifact;  // "invalid terminal artifact"

inline constexpr std::string_view kCredentialService = "com.tessaron.desktop.terminal";
inline constexpr std::string_view kConsentFileName = "consent.json";
inline constexpr size_t kMaxConsentBytes = 512;
inline constexpr size_t kMaxArtifactBytes = 1048576;
inline constexpr std::string_view kDefaultMediaType = "application/octet-stream";

// A UUID in its 36-character lower-case hyphenated form, not all zeros.
bool validConsentEpoch(std::string_view text);
// The empty text, or what validConsentEpoch accepts.
bool validLedgerID(std::string_view text);

// The consent epoch of one consent namespace, kept as "consent.json" in its folder.
class ConsentStore {
 public:
  // directory: the absolute folder of the namespace (Rotate refuses a relative one).
  explicit ConsentStore(std::filesystem::path directory);
  ConsentStore(const ConsentStore&) = delete;
  ConsentStore& operator=(const ConsentStore&) = delete;

  // The epoch on disk. ErrConsentUnavailable when the file is absent, a link, larger than 512
  // bytes, unreadable or anything but {"epoch": <epoch>, "version": 1}.
  core::Result<std::string> Current() TESSARON_EXCLUDES(mu_);
  // Writes a new random epoch durably (a temporary file, flushed, renamed over the old one, the
  // folder flushed) and returns it. ErrConsentUnavailable on any failure, the old file then
  // left as it was.
  core::Result<std::string> Rotate() TESSARON_EXCLUDES(mu_);

  const std::filesystem::path& directory() const { return directory_; }

 private:
  const std::filesystem::path directory_;
  core::Mutex mu_;
};

// The device credentials of one terminal account, stored as one JSON object.
struct Credentials {
  std::string ID;          // "device_id": a UUID
  std::string Capability;  // "capability": 64 lower-case hexadecimal digits, the device's secret
  std::string SourceID;    // "source_id", left out when empty
  std::string GrantID;     // "grant_id", left out when empty
  bool AllowScheduled = false;    // "allow_scheduled", always written
  bool AllowObservation = false;  // "allow_observation", always written
  std::string Label;              // "label", left out when empty
  std::string LedgerID;           // "ledger_id", left out when empty; empty or an epoch's form
  std::string ConsentEpoch;       // "consent_epoch", left out when empty; empty or an epoch
  bool operator==(const Credentials&) const = default;
};

// The stored form, fields in the order above.
core::Json ToJson(const Credentials& credentials);
// Lenient: members it does not name are ignored, missing ones stay empty; a member of another
// type fails. Fills *out only on success.
core::Error FromJson(const core::Json& j, Credentials* out);

// The credentials of an account (service kCredentialService). With create true an absent entry
// is first made: a random 32-byte capability and a random device identity, stored with Save.
// An absent entry with create false is credstore::ErrNotFound, unchanged; other store and JSON
// errors are returned unchanged; credentials that do not validate are ErrDeviceInvalid.
core::Result<Credentials> Load(credstore::Store& store, std::string_view account, bool create,
                               core::RandomSource& random = core::SecureRandom());
// Validates the ledger identity and epoch (ErrLedgerIdentityInvalid, nothing stored) and
// replaces the account's entry. Store errors (credstore::ErrTooLarge among them) unchanged.
core::Error Save(credstore::Store& store, std::string_view account, const Credentials& credentials);

// A local file read for the backend.
struct ArtifactFile {
  std::string Name;       // the last element of the path
  std::string MediaType;  // bare, lower case; "application/octet-stream" when not known
  std::string SHA256;     // of the content, 64 lower-case hexadecimal digits
  std::string Content;    // at most 1 MiB
};

// Reads an absolute path naming a regular file (not a link, a pipe, a device or a folder) of
// at most 1 MiB that does not change while it is read; its media type comes from the system's
// table by extension (/etc/mime.types). Every refusal is ErrInvalidArtifact.
core::Result<ArtifactFile> ReadArtifact(std::string_view path);

// A replaceable artifact reader of ReadArtifact's shape.
using ArtifactReader = std::function<core::Result<ArtifactFile>(std::string_view path)>;

}  // namespace tessaron::terminaldevice
