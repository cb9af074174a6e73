// The e-mail draft composer's public surface: include this header to use the package.
// The composer turns a draft request into a validated draft for a human to review and send; it
// never sends mail itself.
#pragma once

#include "backend/platform/emaildraft/composer.h"
#include "backend/platform/emaildraft/prompts.h"
#include "backend/platform/emaildraft/quoted.h"
#include "backend/platform/emaildraft/recipients.h"
#include "backend/platform/emaildraft/telemetry.h"
#include "backend/platform/emaildraft/text.h"
#include "backend/platform/emaildraft/types.h"
#include "backend/platform/emaildraft/validate.h"
#include "backend/platform/emaildraft/voice.h"
