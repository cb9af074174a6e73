// The texts of a proposal made from a discovered recurring task: its evidence lines, reason,
// summary, source label, draft preview and metrics, all built from the task's cleaned facts.
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "backend/platform/discovery/url.h"
#include "core/format.h"
#include "core/strings.h"
#include "core/utf8.h"
#include "frontend/desktop/localengine/discovery/internal.h"

namespace tessaron::localengine {

namespace {

std::string WithoutTrailingSlash(std::string s) {
  if (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

std::string HumanizedFile(const DiscoveredTaskFacts& f) {
  return f.files.empty() ? "" : HumanizeWorkbookTitle(pathBaseName(f.files.front()));
}

std::string RunsDetail(int64_t episodes, std::string_view once, std::string_view many) {
  return episodes > 1 ? core::Format(many, episodes) : std::string(once);
}

}  // namespace

std::string displayURLTemplateLabel(std::string_view tmpl) {
  std::string_view t = core::TrimSpace(tmpl);
  if (t.find("://") != std::string_view::npos) {
    if (auto u = discovery::ParseURL(t)) {
      std::string host = u->Host;
      if (size_t colon = host.rfind(':');
          colon != std::string::npos && host.find(']', colon) == std::string::npos) {
        host.resize(colon);
      }
      if (!host.empty()) return clipText(WithoutTrailingSlash(host + u->Path), 48);
    }
  }
  return clipText(WithoutTrailingSlash(std::string(t)), 48);
}

std::vector<Receipt> buildDiscoveredTaskReceipts(const DiscoveredTaskFacts& f) {
  std::vector<Receipt> out;
  std::unordered_set<std::string> keys;
  auto add = [&](Receipt r) {
    if (out.size() >= 4 || (r.Title.empty() && r.Location.empty())) return;
    if (!keys.insert(core::ToLower(r.Kind + "|" + r.Location + "|" + r.Title)).second) return;
    out.push_back(std::move(r));
  };
  const int64_t runs = f.task->EpisodeCount;
  for (size_t i = 0; i < f.files.size() && i < 2; ++i) {
    add({"file", HumanizeWorkbookTitle(pathBaseName(f.files[i])), f.files[i],
         RunsDetail(runs, "Observed recurring file artifact", "Observed in %d recurring runs")});
  }
  if (!f.series.empty()) {
    std::string detail = core::Format("Recurring cadence: %s", f.cadence);
    if (f.link == "prep") detail += " · prep completed before meeting";
    if (f.link == "follow_up") detail += " · follow-up completed after meeting";
    add({"meeting", clipText(f.title, 56), core::Format("Calendar · %s", f.series), detail});
  }
  for (size_t i = 0; i < f.templates.size() && i < 2; ++i) {
    add({"browser", displayURLTemplateLabel(f.templates[i]), f.templates[i],
         RunsDetail(runs, "Observed recurring browser step",
                    "Recurring browser step across %d runs")});
  }
  if (!f.texts.empty() && out.size() < 4) {
    std::string kind =
        core::ToLower(f.task->DeliverableTemplate).starts_with("chat") ? "chat" : "email";
    std::string text = clipText(f.texts.front(), 64);
    add({kind, text, text,
         RunsDetail(runs, "Observed recurring thread subject",
                    "Matched across %d recurring runs")});
  }
  if (out.empty()) {
    std::vector<std::string> steps = sanitizeDiscoveredSteps(f.task->CoreSteps);
    for (size_t i = 0; i < steps.size() && i < 2; ++i) {
      add({"browser", clipText(steps[i], 56), clipText(steps[i], 96),
           RunsDetail(runs, "Observed recurring workflow step",
                      "Observed across %d recurring runs")});
    }
  }
  return out;
}

std::string buildDiscoveredWhySpotted(const DiscoveredTaskFacts& f) {
  std::vector<std::string> parts;
  const int64_t runs = f.task->EpisodeCount, days = f.task->DistinctDays;
  if (runs > 1 && days > 1) {
    parts.push_back(core::Format("Observed %d times across %d days (%s)", runs, days, f.cadence));
  } else if (runs > 1) {
    parts.push_back(core::Format("Observed %d recurring runs (%s)", runs, f.cadence));
  } else {
    parts.push_back(core::Format("Detected %s recurring workflow", f.cadence));
  }
  if (!f.series.empty()) {
    parts.push_back(f.link == "prep"        ? "completed before recurring calendar meeting"
                    : f.link == "follow_up" ? "completed after recurring calendar meeting"
                                            : "linked to recurring calendar series");
  }
  if (!f.templates.empty()) {
    parts.push_back("using " + displayURLTemplateLabel(f.templates.front()));
  } else if (!f.steps.empty()) {
    parts.push_back("including " + clipText(f.steps.front(), 48));
  }
  if (!f.files.empty()) parts.push_back("producing " + pathBaseName(f.files.front()));
  return core::Join(parts, " · ");
}

std::string buildDiscoveredSummary(const DiscoveredTaskFacts& f) {
  std::string first = core::Format("On your %s rhythm", f.cadence);
  if (!f.series.empty() && f.link == "prep") {
    first = core::Format("Before your %s meeting", f.cadence);
  } else if (!f.series.empty() && f.link == "follow_up") {
    first = core::Format("After your %s meeting", f.cadence);
  }
  std::string second;
  if (!f.templates.empty()) {
    second = " gathers the steps from " + displayURLTemplateLabel(f.templates.front());
  } else if (!f.steps.empty()) {
    second = core::Format(" follows your observed steps (%s)", clipText(f.steps.front(), 48));
  } else {
    second = " prepares " + f.title;
  }
  if (!f.files.empty()) second += " and updates " + HumanizedFile(f);
  return core::Format(
      "%s,%s and holds the draft in Inbox for your approval — never sends or submits "
      "automatically.",
      first, second);
}

std::string buildDiscoveredSourceLabel(const DiscoveredTaskFacts& f) {
  bool files = !f.files.empty(), templates = !f.templates.empty(), series = !f.series.empty();
  if (files && templates) {
    return core::Format("%s + %s", displayURLTemplateLabel(f.templates.front()), HumanizedFile(f));
  }
  if (series && files) return "Calendar + " + HumanizedFile(f);
  if (series && templates) return "Calendar + " + displayURLTemplateLabel(f.templates.front());
  if (files) return HumanizedFile(f);
  if (templates) return displayURLTemplateLabel(f.templates.front());
  if (series) return "Calendar · " + f.title;
  return f.title;
}

std::string buildDiscoveredDraftPreview(const DiscoveredTaskFacts& f) {
  std::vector<std::string> lines;
  lines.push_back(core::Format("Recurring workflow preview — %s (%s):", f.title, f.cadence));
  if (!f.series.empty()) {
    std::string_view how = f.link == "prep"        ? "Prep before"
                           : f.link == "follow_up" ? "Follow-up after"
                                                   : "Linked to";
    lines.push_back(core::Format("- Schedule: %s calendar series %s", how, f.series));
  }
  for (size_t i = 0; i < f.templates.size() && i < 2; ++i) {
    lines.push_back(core::Format("- Step %d: Pull context from %s", static_cast<int64_t>(i + 1),
                                 f.templates[i]));
  }
  if (f.templates.empty()) {
    for (size_t i = 0; i < f.steps.size() && i < 2; ++i) {
      lines.push_back(core::Format("- Step %d: %s", static_cast<int64_t>(i + 1), f.steps[i]));
    }
  }
  if (!f.files.empty()) lines.push_back("- Artifact: " + pathBaseName(f.files.front()));
  lines.push_back("[Approval-gated — Tessaron never sends or submits without your approval]");
  return core::Join(lines, "\n");
}

std::vector<ProposalMetric> buildDiscoveredMetrics(const DiscoveredTaskFacts& f) {
  std::vector<ProposalMetric> out;
  if (f.task->EpisodeCount > 1) {
    out.push_back({"Observed runs", std::to_string(f.task->EpisodeCount)});
  }
  if (f.task->DistinctDays > 1) {
    out.push_back({"Active days", std::to_string(f.task->DistinctDays)});
  }
  if (f.steps.size() > 1)
    out.push_back({"Workflow steps", std::to_string(static_cast<int64_t>(f.steps.size()))});
  return out;
}

}  // namespace tessaron::localengine
