/*
 * Turns device credentials into JSON and back and keeps them as one entry per account in a
 * credential store. Load sends a stored entry through decodeCredentials, which parses it, fills a
 * struct with FromJson and then validates; when the entry is absent and creation is asked for, it
 * makes a new device and stores it through Save. Save checks only the ledger ID and epoch, while
 * Load applies the full check to what it returns.
 */
#include <string>

#include "core/crypto.h"
#include "core/format.h"
#include "core/json.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/terminaldevice/internal.h"
#include "frontend/desktop/terminaldevice/terminaldevice.h"

namespace tessaron::terminaldevice {

const core::Error ErrDeviceInvalid =
    core::Error::New("terminal secure device settings are invalid");
const core::Error ErrLedgerIdentityInvalid =
    core::Error::New("terminal secure ledger identity is invalid");

namespace {

constexpr size_t kCapabilityBytes = 32;

// Requires 64 digits, two for each of the 32 bytes; either case is accepted.
bool validCapability(std::string_view text) {
  if (text.size() != 2 * kCapabilityBytes) return false;
  for (char c : text) {
    if (core::HexDigitValue(c) < 0) return false;
  }
  return true;
}

}  // namespace

core::Json ToJson(const Credentials& c) {
  core::Json j = core::Json::object();
  j["device_id"] = c.ID;
  j["capability"] = c.Capability;
  core::PutOmitEmpty(j, "source_id", c.SourceID);
  core::PutOmitEmpty(j, "grant_id", c.GrantID);
  j["allow_scheduled"] = c.AllowScheduled;
  j["allow_observation"] = c.AllowObservation;
  core::PutOmitEmpty(j, "label", c.Label);
  core::PutOmitEmpty(j, "ledger_id", c.LedgerID);
  core::PutOmitEmpty(j, "consent_epoch", c.ConsentEpoch);
  return j;
}

core::Error FromJson(const core::Json& j, Credentials* out) {
  // A JSON null succeeds and leaves *out untouched.
  if (j.is_null()) return {};
  if (!j.is_object()) return core::Error::New("terminal credentials: not a JSON object");
  // Works on a copy that starts from *out: members missing from the object keep their values, and
  // a type error halfway leaves *out unchanged.
  Credentials c = *out;
  // Exactly one of text and flag is set, and that choice decides which JSON type the member must
  // have.
  struct Field {
    std::string_view key;
    std::string* text;
    bool* flag;
  };
  const Field fields[] = {
      {"device_id", &c.ID, nullptr},
      {"capability", &c.Capability, nullptr},
      {"source_id", &c.SourceID, nullptr},
      {"grant_id", &c.GrantID, nullptr},
      {"allow_scheduled", nullptr, &c.AllowScheduled},
      {"allow_observation", nullptr, &c.AllowObservation},
      {"label", &c.Label, nullptr},
      {"ledger_id", &c.LedgerID, nullptr},
      {"consent_epoch", &c.ConsentEpoch, nullptr},
  };
  // Members in their written order, each name matched without regard to case, so that a later
  // spelling of a field replaces an earlier one.
  for (const auto& [key, value] : j.items()) {
    for (const Field& f : fields) {
      if (!core::EqualFold(key, f.key)) continue;
      // A null member changes nothing: with "label":"a" followed by "Label":null the label stays
      // "a".
      if (value.is_null()) break;
      if (f.text != nullptr) {
        if (!value.is_string()) {
          return core::Error::New(core::Format("terminal credentials: %s is not a string", f.key));
        }
        *f.text = value.get<std::string>();
      } else {
        if (!value.is_boolean()) {
          return core::Error::New(core::Format("terminal credentials: %s is not a boolean", f.key));
        }
        *f.flag = value.get<bool>();
      }
      break;
    }
  }
  *out = std::move(c);
  return {};
}

bool validCredentials(const Credentials& c) {
  // The device ID may be in any usual UUID form, but the ledger ID and epoch must be canonical.
  // The epoch needs its own empty test, because validConsentEpoch refuses empty text while
  // validLedgerID accepts it.
  return validCapability(c.Capability) && parseUuidAnyForm(c.ID).has_value() &&
         validLedgerID(c.LedgerID) && (c.ConsentEpoch.empty() || validConsentEpoch(c.ConsentEpoch));
}

core::Result<Credentials> decodeCredentials(std::string_view text) {
  auto parsed = core::ParseJson(text, {.refuse_duplicate_keys = false, .max_depth = 64});
  if (!parsed.ok()) return parsed.error();
  Credentials c;
  if (core::Error err = FromJson(*parsed, &c)) return err;
  if (!validCredentials(c)) return ErrDeviceInvalid;
  return c;
}

core::Result<Credentials> Load(credstore::Store& store, std::string_view account, bool create,
                               core::RandomSource& random) {
  auto stored = store.Get(kCredentialService, account);
  if (stored.ok()) return decodeCredentials(*stored);
  // Only a reported absence leads to a new device. Another store error is returned, since creating
  // then could overwrite an entry that exists but could not be read.
  if (!create || !core::Is(stored.error(), credstore::ErrNotFound)) return stored.error();
  Credentials fresh;
  fresh.Capability = core::HexEncode(core::RandomBytes(kCapabilityBytes, random));
  fresh.ID = core::NewUuidV4(random).String();
  // Saving comes before returning, so a failed write yields the error and not an identity that was
  // never stored.
  if (core::Error err = Save(store, account, fresh)) return err;
  if (!validCredentials(fresh)) return ErrDeviceInvalid;
  return fresh;
}

core::Error Save(credstore::Store& store, std::string_view account,
                 const Credentials& credentials) {
  if (!validLedgerID(credentials.LedgerID) ||
      (!credentials.ConsentEpoch.empty() && !validConsentEpoch(credentials.ConsentEpoch))) {
    return ErrLedgerIdentityInvalid;
  }
  auto text = core::WriteJson(ToJson(credentials));
  if (!text.ok()) return text.error();
  return store.Set(kCredentialService, account, *text);
}

}  // namespace tessaron::terminaldevice
