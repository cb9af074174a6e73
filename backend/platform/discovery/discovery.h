// Work-pattern discovery's public surface: include this header to use the package.
//
// Discovery is pure computation over a time-ordered list of activity events (messages in and
// out, meetings, visits, downloads, saved files, pushes): it normalises each event, links
// inputs, steps and outputs into episodes, and groups recurring episodes into task clusters with
// life states; the onboarding run (onboarding.h) ranks the recurring tasks it finds. It reaches no
// network, reads no file and never reads the machine clock. Its only error is Validate's "discovery
// policy: …"; every other operation skips input that fits no rule.
#pragma once

#include "backend/platform/discovery/engine.h"
#include "backend/platform/discovery/events.h"
#include "backend/platform/discovery/features.h"
#include "backend/platform/discovery/onboarding.h"
#include "backend/platform/discovery/policy.h"
#include "backend/platform/discovery/text.h"
#include "backend/platform/discovery/url.h"
