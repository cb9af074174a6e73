// The onboarding run: the batch entry of work-pattern discovery. It replays the user's past
// activity through a private stream engine and returns the recurring tasks that onboarding
// proposes, best first.
//
// Pure computation: it reads and writes no file, opens no connection and keeps nothing after it
// returns, unless the caller asks to be handed its working state. The engine is driven from the
// caller's thread; only a long event list is normalised on a few more, all joined before the events
// reach the engine. Concurrent calls share only the fixed text tables.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "backend/platform/discovery/engine.h"
#include "backend/platform/discovery/events.h"
#include "backend/platform/discovery/policy.h"

namespace tessaron::discovery {

// At most policy.Onboard.TopK tasks, each with the state "ACTIVE" and its onboarding score, best
// first. A policy that fails Validate is replaced by DefaultPolicy as a whole. The events may
// come in any order and are never reordered in place; only the newest MaxRecentEvents take part.
// Never fails: a problem of the input gives fewer or no tasks.
std::vector<DiscoveredTask> RunOnboarding(const std::vector<RawEvent>& events,
                                          std::string_view userEmail, Policy policy);
// The same over events the caller hands over, which the run takes apart instead of copying.
std::vector<DiscoveredTask> RunOnboarding(std::vector<RawEvent>&& events,
                                          std::string_view userEmail, Policy policy);
// The same, with the run's working state (its engine and the events) left in *remains rather
// than freed before the run returns (remains null: freed here). Freeing it is a sixth of a
// large run's time, which a caller holding it can spend off its own path; it shares nothing with
// the tasks.
std::vector<DiscoveredTask> RunOnboarding(std::vector<RawEvent>&& events,
                                          std::string_view userEmail, Policy policy,
                                          std::shared_ptr<void>* remains);
// The same, with some events normalised already (by NormalizeEvents with the same userEmail),
// for a caller that could prepare part of its events before the rest were known: the tasks are
// those of the run over all the raw events together.
std::vector<DiscoveredTask> RunOnboarding(std::vector<RawEvent>&& events,
                                          std::vector<EventRef> normalized,
                                          std::string_view userEmail, Policy policy,
                                          std::shared_ptr<void>* remains);
// Each event as the onboarding run normalises it for userEmail, in order; a long list on
// several threads.
std::vector<EventRef> NormalizeEvents(std::string_view userEmail, std::vector<RawEvent>&& events);

// The tasks as one JSON array, in order.
core::Json ToJson(const std::vector<DiscoveredTask>& tasks);

}  // namespace tessaron::discovery
