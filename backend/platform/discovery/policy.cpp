#include "backend/platform/discovery/policy.h"

#include <cmath>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "backend/platform/discovery/internal.h"
#include "core/format.h"

namespace tessaron::discovery {

using core::Error;
using core::Json;

namespace {

constexpr double kNanosPerMinute = 60'000'000'000.0;
constexpr double kNanosPerHour = 3'600'000'000'000.0;

// One knob of a section: its JSON key and its field.
template <typename Section>
struct Knob {
  const char* key;
  std::variant<double Section::*, int64_t Section::*, bool Section::*> field;
};

const std::vector<Knob<LinkingPolicy>>& LinkKnobs() {
  using L = LinkingPolicy;
  static const std::vector<Knob<L>> k = {
      {"max_df_ratio", &L::MaxDFRatio},
      {"max_fact_stubs", &L::MaxFactStubs},
      {"w_thread", &L::WThread},
      {"w_id", &L::WID},
      {"w_person", &L::WPerson},
      {"w_org", &L::WOrg},
      {"w_file", &L::WFile},
      {"w_cal_series", &L::WCalSeries},
      {"short_window_minutes", &L::ShortWindowMinutes},
      {"long_window_days", &L::LongWindowDays},
      {"fact_decay_hours", &L::FactDecayHours},
      {"min_fact_link_score", &L::MinFactLinkScore},
      {"coalesce_minutes", &L::CoalesceMinutes},
      {"cal_prep_hours", &L::CalPrepHours},
      {"cal_followup_hours", &L::CalFollowUpHours},
      {"ambient_step_freq_cap", &L::AmbientStepFreqCap},
      {"w_tok_out", &L::WTokOut},
      {"w_tok_step", &L::WTokStep},
      {"w_tok_ftype", &L::WTokFType},
      {"w_tok_in", &L::WTokIn},
      {"w_tok_cal", &L::WTokCal},
      {"w_tok_text", &L::WTokText},
      {"min_plain_tokens", &L::MinPlainTokens},
      {"plain_cohesion_thresh", &L::PlainCohesionThresh},
      {"plain_subj_cohesion_thresh", &L::PlainSubjCohesionThresh},
  };
  return k;
}

const std::vector<Knob<OnboardPolicy>>& OnboardKnobs() {
  using O = OnboardPolicy;
  static const std::vector<Knob<O>> k = {
      {"max_recent_events", &O::MaxRecentEvents},
      {"cluster_sim_thresh", &O::ClusterSimThresh},
      {"step_support_min", &O::StepSupportMin},
      {"step_lift_min", &O::StepLiftMin},
      {"step_lcb_z", &O::StepLCBZ},
      {"min_episodes", &O::MinEpisodes},
      {"top_k", &O::TopK},
      {"min_onboard_score", &O::MinOnboardScore},
      {"recency_tau_days", &O::RecencyTauDays},
      {"min_span_days_no_var", &O::MinSpanDaysNoVar},
      {"max_4d_burst_frac", &O::Max4DayBurstFrac},
      {"allow_rrule_single", &O::AllowRRuleSingle},
      {"enable_orphan_input", &O::EnableOrphanInput},
      {"orphan_min_episodes", &O::OrphanMinEpisodes},
  };
  return k;
}

const std::vector<Knob<StreamPolicy>>& StreamKnobs() {
  using S = StreamPolicy;
  static const std::vector<Knob<S>> k = {
      {"cluster_sim_thresh", &S::ClusterSimThresh},
      {"att_drift_sim_thresh", &S::AttDriftSimThresh},
      {"ewma_gamma", &S::EWMAGamma},
      {"step_support_min", &S::StepSupportMin},
      {"step_lift_min", &S::StepLiftMin},
      {"step_lcb_z", &S::StepLCBZ},
      {"min_episodes_active", &S::MinEpisodesActive},
      {"min_distinct_days", &S::MinDistinctDays},
      {"min_span_days", &S::MinSpanDays},
      {"max_4d_burst_frac", &S::Max4DayBurstFrac},
      {"active_window_days", &S::ActiveWindowDays},
      {"kappa_days", &S::KappaDays},
      {"min_recur_active", &S::MinRecurActive},
      {"dormancy_cadence_mult", &S::DormancyCadenceMult},
      {"retire_cadence_mult", &S::RetireCadenceMult},
      {"min_dormant_days", &S::MinDormantDays},
      {"enable_orphan_input", &S::EnableOrphanInput},
      {"orphan_flush_hours", &S::OrphanFlushHours},
      {"in_flight_trigger_min_eps", &S::InFlightTriggerMinEps},
  };
  return k;
}

template <typename Section>
Json SectionJson(const Section& s, const std::vector<Knob<Section>>& knobs) {
  Json j = Json::object();
  for (const auto& k : knobs) {
    std::visit([&](auto member) { j[k.key] = s.*member; }, k.field);
  }
  return j;
}

template <typename Section>
Error SectionFromJson(const Json& j, std::string_view name, Section* s,
                      const std::vector<Knob<Section>>& knobs, JsonDecodeOptions o) {
  if (!j.is_object())
    return core::Wrap(core::ErrJsonType, core::Format("field %q must be an object", name));
  if (o.strict) {
    for (auto it = j.begin(); it != j.end(); ++it) {
      bool known = false;
      for (const auto& k : knobs) known = known || it.key() == k.key;
      if (!known)
        return Error::WithCause(core::Format("json: unknown field %q", it.key()),
                                core::ErrJsonUnknownField);
    }
  }
  for (const auto& k : knobs) {
    Error err = std::visit(
        [&](auto member) {
          using T = std::remove_reference_t<decltype(s->*member)>;
          if constexpr (std::is_same_v<T, double>) return core::ReadDouble(j, k.key, &(s->*member));
          if constexpr (std::is_same_v<T, int64_t>) return core::ReadInt(j, k.key, &(s->*member));
          if constexpr (std::is_same_v<T, bool>) return core::ReadBool(j, k.key, &(s->*member));
        },
        k.field);
    if (err) return core::Annotate(std::string(name), err);
  }
  return Error();
}

// The range checks in their fixed order; the first failure is returned.
class Checker {
 public:
  void Fraction(std::string_view name, double v, double lo, double hi) {
    if (err_) return;
    if (std::isnan(v) || std::isinf(v) || v < lo || v > hi)
      err_ = Error::New(core::Format("discovery policy: %s=%v out of [%v, %v]", name, v, lo, hi));
  }
  void Integer(std::string_view name, int64_t v, int64_t lo, int64_t hi) {
    if (err_) return;
    if (v < lo || v > hi)
      err_ = Error::New(core::Format("discovery policy: %s=%d out of [%d, %d]", name, v, lo, hi));
  }
  void Fail(std::string text) {
    if (!err_) err_ = Error::New(std::move(text));
  }
  bool failed() const { return static_cast<bool>(err_); }
  Error result() const { return err_; }

 private:
  Error err_;
};

}  // namespace

std::chrono::nanoseconds LinkingPolicy::ShortWindow() const {
  return internal::DurationFromNanos(ShortWindowMinutes * kNanosPerMinute);
}
std::chrono::nanoseconds LinkingPolicy::LongWindow() const {
  return internal::DurationFromNanos((24 * LongWindowDays) * kNanosPerHour);
}
std::chrono::nanoseconds LinkingPolicy::CoalesceWindow() const {
  return internal::DurationFromNanos(CoalesceMinutes * kNanosPerMinute);
}
std::chrono::nanoseconds LinkingPolicy::CalPrepWindow() const {
  return internal::DurationFromNanos(CalPrepHours * kNanosPerHour);
}
std::chrono::nanoseconds LinkingPolicy::CalFollowUpWindow() const {
  return internal::DurationFromNanos(CalFollowUpHours * kNanosPerHour);
}

Policy DefaultPolicy() {
  Policy p;
  p.PolicyID = "hybrid-tfae-v2";
  p.Version = "2.0.0";

  LinkingPolicy& l = p.Link;
  l.MaxDFRatio = 0.15;
  l.MaxFactStubs = 8;
  l.WThread = 6.0;
  l.WID = 4.5;
  l.WPerson = 2.0;
  l.WOrg = 1.0;
  l.WFile = 2.0;
  l.WCalSeries = 5.0;
  l.ShortWindowMinutes = 20;
  l.LongWindowDays = 14;
  l.FactDecayHours = 36;
  l.MinFactLinkScore = 1.5;
  l.CoalesceMinutes = 15;
  l.CalPrepHours = 4.5;
  l.CalFollowUpHours = 4.5;
  l.AmbientStepFreqCap = 0.08;
  l.WTokOut = 3.0;
  l.WTokStep = 1.5;
  l.WTokFType = 1.2;
  l.WTokIn = 0.8;
  l.WTokCal = 2.8;
  l.WTokText = 2.2;
  l.MinPlainTokens = 5;
  l.PlainCohesionThresh = 0.32;
  l.PlainSubjCohesionThresh = 0.18;

  OnboardPolicy& o = p.Onboard;
  o.MaxRecentEvents = 25000;
  o.ClusterSimThresh = 0.42;
  o.StepSupportMin = 0.35;
  o.StepLiftMin = 2.5;
  o.StepLCBZ = 1.25;
  o.MinEpisodes = 2;
  o.TopK = 5;
  o.MinOnboardScore = 0.45;
  o.RecencyTauDays = 21;
  o.MinSpanDaysNoVar = 6;
  o.Max4DayBurstFrac = 0.8;
  o.AllowRRuleSingle = true;
  o.EnableOrphanInput = false;
  o.OrphanMinEpisodes = 3;

  StreamPolicy& s = p.Stream;
  s.ClusterSimThresh = 0.42;
  s.AttDriftSimThresh = 0.36;
  s.EWMAGamma = 0.24;
  s.StepSupportMin = 0.35;
  s.StepLiftMin = 3.0;
  s.StepLCBZ = 1.4;
  s.MinEpisodesActive = 3;
  s.MinDistinctDays = 3;
  s.MinSpanDays = 10;
  s.Max4DayBurstFrac = 0.75;
  s.ActiveWindowDays = 120;
  s.KappaDays = 3.5;
  s.MinRecurActive = 0.42;
  s.DormancyCadenceMult = 3.2;
  s.RetireCadenceMult = 5.0;
  s.MinDormantDays = 21;
  s.EnableOrphanInput = true;
  s.OrphanFlushHours = 4.0;
  s.InFlightTriggerMinEps = 3;
  return p;
}

Error Validate(const Policy& p) {
  Checker c;
  const LinkingPolicy& l = p.Link;
  c.Fraction("link.max_df_ratio", l.MaxDFRatio, 0.01, 0.5);
  c.Fraction("link.w_thread", l.WThread, 0.5, 20);
  c.Fraction("link.w_id", l.WID, 0.5, 20);
  c.Fraction("link.short_window_minutes", l.ShortWindowMinutes, 2, 90);
  c.Fraction("link.long_window_days", l.LongWindowDays, 0.5, 60);
  c.Fraction("link.fact_decay_hours", l.FactDecayHours, 0.5, 336);
  c.Fraction("link.coalesce_minutes", l.CoalesceMinutes, 1, 60);
  c.Fraction("link.cal_prep_hours", l.CalPrepHours, 0.25, 24);
  c.Fraction("link.cal_followup_hours", l.CalFollowUpHours, 0.25, 24);
  c.Fraction("link.ambient_step_freq_cap", l.AmbientStepFreqCap, 0.02, 0.4);
  c.Fraction("link.plain_cohesion_thresh", l.PlainCohesionThresh, 0.05, 0.9);
  c.Fraction("link.plain_subj_cohesion_thresh", l.PlainSubjCohesionThresh, 0, 0.85);
  c.Integer("link.max_fact_stubs", l.MaxFactStubs, 2, 64);
  c.Integer("link.min_plain_tokens", l.MinPlainTokens, 2, 25);

  const OnboardPolicy& o = p.Onboard;
  c.Fraction("onboard.cluster_sim_thresh", o.ClusterSimThresh, 0.15, 0.95);
  c.Fraction("onboard.step_support_min", o.StepSupportMin, 0.1, 0.95);
  c.Fraction("onboard.step_lift_min", o.StepLiftMin, 1, 20);
  c.Fraction("onboard.min_onboard_score", o.MinOnboardScore, 0.05, 2);
  c.Fraction("onboard.max_4d_burst_frac", o.Max4DayBurstFrac, 0.4, 1);
  c.Integer("onboard.top_k", o.TopK, 1, 20);
  c.Integer("onboard.min_episodes", o.MinEpisodes, 1, 10);

  const StreamPolicy& s = p.Stream;
  c.Fraction("stream.cluster_sim_thresh", s.ClusterSimThresh, 0.15, 0.95);
  c.Fraction("stream.att_drift_sim_thresh", s.AttDriftSimThresh, 0.15, 0.95);
  c.Fraction("stream.ewma_gamma", s.EWMAGamma, 0.02, 0.7);
  c.Fraction("stream.step_support_min", s.StepSupportMin, 0.1, 0.95);
  c.Fraction("stream.step_lift_min", s.StepLiftMin, 1, 20);
  c.Fraction("stream.min_span_days", s.MinSpanDays, 1, 60);
  c.Fraction("stream.max_4d_burst_frac", s.Max4DayBurstFrac, 0.4, 1);
  c.Fraction("stream.active_window_days", s.ActiveWindowDays, 30, 365);
  c.Fraction("stream.dormancy_cadence_mult", s.DormancyCadenceMult, 1.5, 20);
  c.Fraction("stream.retire_cadence_mult", s.RetireCadenceMult, 2, 30);
  c.Fraction("stream.min_dormant_days", s.MinDormantDays, 7, 120);
  c.Fraction("stream.orphan_flush_hours", s.OrphanFlushHours, 0.5, 48);
  if (!c.failed() && s.RetireCadenceMult < s.DormancyCadenceMult) {
    c.Fail(core::Format(
        "discovery policy: stream.retire_cadence_mult (%v) < dormancy_cadence_mult (%v)",
        s.RetireCadenceMult, s.DormancyCadenceMult));
  }
  c.Integer("stream.min_episodes_active", s.MinEpisodesActive, 2, 20);
  return c.result();
}

Json ToJson(const Policy& p) {
  Json j = Json::object();
  j["policy_id"] = p.PolicyID;
  j["version"] = p.Version;
  j["link"] = SectionJson(p.Link, LinkKnobs());
  j["onboard"] = SectionJson(p.Onboard, OnboardKnobs());
  j["stream"] = SectionJson(p.Stream, StreamKnobs());
  return j;
}

Error FromJson(const Json& j, Policy* out, JsonDecodeOptions o) {
  if (!j.is_object()) return core::Wrap(core::ErrJsonType, "a policy must be an object");
  if (o.strict) {
    if (Error err = core::CheckKnownKeys(j, {"policy_id", "version", "link", "onboard", "stream"}))
      return err;
  }
  Policy p = *out;
  if (Error err = core::ReadString(j, "policy_id", &p.PolicyID)) return err;
  if (Error err = core::ReadString(j, "version", &p.Version)) return err;
  auto section = [&](const char* key, auto* s, const auto& knobs) -> Error {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return Error();
    return SectionFromJson(*it, key, s, knobs, o);
  };
  if (Error err = section("link", &p.Link, LinkKnobs())) return err;
  if (Error err = section("onboard", &p.Onboard, OnboardKnobs())) return err;
  if (Error err = section("stream", &p.Stream, StreamKnobs())) return err;
  *out = std::move(p);
  return Error();
}

}  // namespace tessaron::discovery
