// Browser workflow scheduling: an instruction about a connected website becomes a saved backend
// workflow. A public workflow is planned from the instructions alone and runs every five
// minutes; a research workflow starts from a page of the website, may type approved texts and
// runs now, once, daily, weekly, every five minutes or on a cron schedule.
//
// Every backend call carries a name-based request id of the proposal (or request) id, so a
// repeated request plans, saves and runs the same thing. Runs on the caller's task.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/context.h"
#include "core/crypto.h"
#include "core/json.h"
#include "core/result.h"
#include "frontend/desktop/browserconnector/callcontext.h"

namespace tessaron::browserconnector {

// Permission for a research workflow to type Text on Site, and to submit it when Submit.
struct BrowserTypingGrant {
  std::string Site;
  std::string Text;
  bool Submit = false;
};

// The fields of the work gateway's workflow request that scheduling reads. Raw is the whole
// request as received, for the chat schedule builder's date, time and day fields.
struct BrowserWorkflowRequest {
  std::string Action;  // "create-workflow" or "test-workflow"
  std::string RequestID;
  std::string ProposalID;
  std::string Title;
  std::string BrowserSourceID;
  bool BrowserResearch = false;
  std::string BrowserURL;
  std::string BrowserSchedule;
  std::vector<BrowserTypingGrant> BrowserTyping;
  std::string Repeat;
  std::string Timezone;
  std::string Instructions;
  std::string Notification;
  bool RunNow = false;
  core::Json Raw;
};
core::Error FromJson(const core::Json& value, BrowserWorkflowRequest* out);

// The work runner's chat schedule builder: for "once", "daily" and "weekly" the workflow
// definition (a JSON object with a "triggers" list) of the request at now, or its own error.
using ChatScheduleFunc =
    std::function<core::Result<core::Json>(core::Time now, const BrowserWorkflowRequest&)>;

struct WorkflowHost {
  Services services;
  ChatScheduleFunc chatSchedule;
  // The research source check; requireResearchSource when absent.
  std::function<core::Error(const core::Context&, const std::string& sourceID)> requireResearch;
};

inline constexpr size_t kMaxInstructions = 4000;
inline constexpr size_t kMaxTitle = 200;
inline constexpr size_t kMaxStartPage = 4096;

// Whether name (empty: "UTC") is a time zone of the system's database; a name with ".." or a
// leading "/" is refused before it is looked up.
bool knownTimeZone(std::string_view name);

// The research trigger of the request: a JSON object.
core::Result<core::Json> researchTrigger(core::Time now, const BrowserWorkflowRequest& request,
                                         const ChatScheduleFunc& chatSchedule);

// The research key: a version 5 UUID in namespace base of the compact JSON array of the source,
// start page, title, instructions, trigger (keys in alphabetical order), notification and, when
// there are any, the typing grants.
std::string researchRequestID(const core::Json& trigger, const std::string& notification,
                              const core::Uuid& base, const BrowserWorkflowRequest& request);

// Plans, saves and (when asked) runs the workflow; the result object's JSON text.
core::Result<std::string> scheduleBrowserWorkflow(const WorkflowHost& host,
                                                  const core::Context& ctx,
                                                  const BrowserWorkflowRequest& request);

}  // namespace tessaron::browserconnector
