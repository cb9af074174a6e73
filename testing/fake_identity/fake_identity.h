// Who the backend says is signed in, for tests on the loopback fake backend: an AuthService whose
// WhoAmI answers the person it was given, or the failure it was given. `hold` keeps calls open
// (a backend that does not answer) and counts them. Tests that need more of AuthService derive
// from it. Thread-safe.
//
//   testing::FakeIdentity identity(testing::Person("s-1", "t-1", "o-1"));
//   backend.AddService(&identity);
//   identity.SetStatus(grpc::Status(grpc::StatusCode::UNAVAILABLE, "down"));
#pragma once

#include <grpcpp/grpcpp.h>

#include <string>
#include <utility>

#include "backend/services/user/api/auth.grpc.pb.h"
#include "core/mutex.h"
#include "testing/fake_backend/hold.h"

namespace tessaron::testing {

class FakeIdentity : public auth::v1::AuthService::Service {
 public:
  FakeIdentity() = default;
  explicit FakeIdentity(auth::v1::WhoAmIResponse who) : who_(std::move(who)) {}

  grpc::Status WhoAmI(grpc::ServerContext* ctx, const auth::v1::WhoAmIRequest*,
                      auth::v1::WhoAmIResponse* resp) override {
    hold.Wait(ctx);
    core::MutexLock lock(mu_);
    *resp = who_;
    return status_;
  }

  // The person answered from now on.
  void SetPerson(auth::v1::WhoAmIResponse who) {
    core::MutexLock lock(mu_);
    who_ = std::move(who);
  }
  // Changes a field or two of the person answered: edit(person) runs under the lock.
  template <typename Edit>
  void EditPerson(Edit&& edit) {
    core::MutexLock lock(mu_);
    edit(who_);
  }
  // Every call fails with `status` from now on; grpc::Status::OK answers the person again.
  void SetStatus(grpc::Status status) {
    core::MutexLock lock(mu_);
    status_ = std::move(status);
  }
  // The calls that have come, answered or held.
  int Calls() const { return hold.Arrived(); }

  Hold hold;

 private:
  mutable core::Mutex mu_;
  auth::v1::WhoAmIResponse who_ TESSARON_GUARDED_BY(mu_);
  grpc::Status status_ TESSARON_GUARDED_BY(mu_);
};

// A person of `tenant` with the subject `subject`, in `organization` when one is given.
inline auth::v1::WhoAmIResponse Person(const std::string& subject, const std::string& tenant,
                                       const std::string& organization = "") {
  auth::v1::WhoAmIResponse who;
  who.set_subject_id(subject);
  who.set_tenant_id(tenant);
  who.set_organization_id(organization);
  return who;
}

// The signed-in person of the window tests: user_1, member of Acme (org_1, tenant_1).
inline auth::v1::WhoAmIResponse AcmeMember() {
  auth::v1::WhoAmIResponse who = Person("user_1", "tenant_1", "org_1");
  who.set_organization_name("Acme");
  who.set_organization_role("member");
  return who;
}

}  // namespace tessaron::testing
