// The Secret Service implementation of the credential store, over libsecret's synchronous
// password API. libsecret's sync calls run their own main context on the calling thread, so
// they are safe from any thread and need no lock of ours.
#include <libsecret/secret.h>

#include <memory>
#include <string>

#include "core/format.h"
#include "platform/credstore/credstore.h"
#include "platform/credstore/internal.h"

namespace tessaron::credstore {

namespace {

// Static, so the pointer stays valid for the life of the process. With SECRET_SCHEMA_NONE
// libsecret matches the schema name as well as the attributes, so changing any of these names
// would leave entries already stored out of reach. The null name ends the attribute list.
const SecretSchema* CredentialSchema() {
  static const SecretSchema schema = {"com.tessaron.Credential",
                                      SECRET_SCHEMA_NONE,
                                      {
                                          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      },
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return &schema;
}

// Takes over the GError and frees it, copying the message first because it is freed along with it.
// Null is accepted for calls that fail without giving a reason.
core::Error Unavailable(GError* error) {
  std::string message = error && error->message ? error->message : "unknown error";
  if (error) g_error_free(error);
  return core::Wrap(ErrUnavailable, message);
}

class SecretServiceStore : public Store {
 public:
  core::Result<std::string> Get(std::string_view service, std::string_view account) override {
    // A string_view need not end in a zero byte, which libsecret's C strings require, so the
    // methods pass copies.
    std::string s(service), a(account);
    GError* error = nullptr;
    SecretValue* value = secret_password_lookup_binary_sync(
        CredentialSchema(), nullptr, &error, "service", s.c_str(), "account", a.c_str(), nullptr);
    // Has to come before the null test: no value without an error means no entry, while no value
    // with an error means the store could not be asked.
    if (error) {
      if (value) secret_value_unref(value);
      return Unavailable(error);
    }
    if (!value) return ErrNotFound;
    gsize length = 0;
    const gchar* data = secret_value_get(value, &length);
    // The bytes belong to value, so they are copied out before the unref. The explicit length
    // keeps zero bytes inside a secret.
    std::string secret(data ? data : "", data ? length : 0);
    secret_value_unref(value);
    return secret;
  }

  core::Error Set(std::string_view service, std::string_view account,
                  std::string_view secret) override {
    if (core::Error err = internal::CheckSecretSize(secret)) return err;
    std::string s(service), a(account), label = TargetName(service, account);
    SecretValue* value =
        secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    GError* error = nullptr;
    gboolean ok = secret_password_store_binary_sync(
        CredentialSchema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value, nullptr, &error,
        "service", s.c_str(), "account", a.c_str(), nullptr);
    // secret_value_new copied the secret and the store call has returned, so our reference is
    // dropped here for success and failure alike.
    secret_value_unref(value);
    if (!ok || error) return Unavailable(error);
    return {};
  }

  core::Error Delete(std::string_view service, std::string_view account) override {
    std::string s(service), a(account);
    GError* error = nullptr;
    gboolean removed = secret_password_clear_sync(CredentialSchema(), nullptr, &error, "service",
                                                  s.c_str(), "account", a.c_str(), nullptr);
    // The call returns FALSE both on failure and when nothing matched; only the error tells them
    // apart.
    if (error) return Unavailable(error);
    if (!removed) return ErrNotFound;
    return {};
  }
};

}  // namespace

// Contacts nothing: the store has no state, so an unreachable service first shows as
// ErrUnavailable from one of its methods.
std::shared_ptr<Store> NewSecretServiceStore() { return std::make_shared<SecretServiceStore>(); }

}  // namespace tessaron::credstore
