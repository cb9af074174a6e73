// The page's custom elements under their tag names; defining twice is harmless (tests mount
// elements one file at a time).

import { TessAbout } from './about-view';
import { TessAccount } from './account-panel';
import { TessAgents } from './agents-view';
import { TessApp } from './app-shell';
import { TessBrowserPanel } from './browser-panel';
import { TessConnectedSources } from './connected-sources';
import { TessDashboardAccess } from './dashboard-access';
import { TessDashboards } from './dashboards-view';
import { TessData } from './data-view';
import { TessDiscovery } from './discovery-view';
import { TessDiscoveryTour } from './discovery-tour';
import { TessDocument } from './document-view';
import { TessDraftReview } from './draft-review-panel';
import { TessFeedback } from './feedback-form';
import { TessFolders } from './folders-view';
import { TessEntityTimeline } from './entity-timeline';
import { TessExecutedNotice } from './executed-notice';
import { TessExternalShare } from './external-share';
import { TessAttachLiveView, TessShareDialogs } from './share-dialogs';
import { TessExportMenu, TessLiveQueryCard } from './live-views';
import { TessHitPanel } from './hit-panel';
import { TessNetworkCapture } from './network-capture';
import { TessHomeGuide } from './home-guide';
import { TessLibrary } from './library-view';
import { TessMeetings } from './meetings-view';
import { TessMemory } from './memory-view';
import { TessNotificationCentre } from './notification-centre';
import { TessNotificationSettings } from './notification-settings';
import { TessOnboarding, TessOnboardingResume } from './onboarding-view';
import { TessPendingAction } from './pending-action-card';
import { TessPilot } from './pilot-view';
import { TessPilotModel } from './pilot-model';
import { TessPilotQuality } from './pilot-quality-view';
import { TessPilotReviewRuns } from './pilot-review-runs';
import { TessSavedDashboards } from './saved-dashboards-view';
import { TessRunTerminalPanel } from './run-terminal-panel';
import { TessRunTranscripts } from './run-transcripts';
import { TessSearchDesk } from './search-desk';
import { TessSearch } from './search-view';
import { TessSiteSync, TessSyncCard, TessSyncedSites } from './site-sync';
import { TessTerminalScreen } from './terminal-screen';
import { TessUpdateScreen } from './update-screen';
import { TessToolRadar } from './tool-radar';
import { TessWorkChats } from './work-chats';
import { TessWorkScheduleForm } from './work-schedule-form';
import { TessWork } from './work-view';
import { TessWorkflowOpenQuestions } from './workflow-open-questions';

const elements: Array<[string, CustomElementConstructor]> = [
  ['tess-about', TessAbout],
  ['tess-network-capture', TessNetworkCapture],
  ['tess-external-share', TessExternalShare],
  ['tess-share-dialogs', TessShareDialogs],
  ['tess-attach-live-view', TessAttachLiveView],
  ['tess-live-query-card', TessLiveQueryCard],
  ['tess-export-menu', TessExportMenu],
  ['tess-account', TessAccount],
  ['tess-feedback', TessFeedback],
  ['tess-connected-sources', TessConnectedSources],
  ['tess-tool-radar', TessToolRadar],
  ['tess-browser-panel', TessBrowserPanel],
  ['tess-terminal-screen', TessTerminalScreen],
  ['tess-run-terminal-panel', TessRunTerminalPanel],
  ['tess-run-transcripts', TessRunTranscripts],
  ['tess-folders', TessFolders],
  ['tess-dashboards', TessDashboards],
  ['tess-library', TessLibrary],
  ['tess-document', TessDocument],
  ['tess-search', TessSearch],
  ['tess-hit-panel', TessHitPanel],
  ['tess-entity-timeline', TessEntityTimeline],
  ['tess-search-desk', TessSearchDesk],
  ['tess-home-guide', TessHomeGuide],
  ['tess-pilot-quality', TessPilotQuality],
  ['tess-discovery', TessDiscovery],
  ['tess-discovery-tour', TessDiscoveryTour],
  ['tess-executed-notice', TessExecutedNotice],
  ['tess-update-screen', TessUpdateScreen],
  ['tess-work-chats', TessWorkChats],
  ['tess-pilot', TessPilot],
  ['tess-pending-action', TessPendingAction],
  ['tess-draft-review', TessDraftReview],
  ['tess-pilot-model', TessPilotModel],
  ['tess-pilot-review-runs', TessPilotReviewRuns],
  ['tess-agents', TessAgents],
  ['tess-workflow-open-questions', TessWorkflowOpenQuestions],
  ['tess-work', TessWork],
  ['tess-work-schedule-form', TessWorkScheduleForm],
  ['tess-data', TessData],
  ['tess-memory', TessMemory],
  ['tess-meetings', TessMeetings],
  ['tess-saved-dashboards', TessSavedDashboards],
  ['tess-dashboard-access', TessDashboardAccess],
  ['tess-sync-card', TessSyncCard],
  ['tess-site-sync', TessSiteSync],
  ['tess-synced-sites', TessSyncedSites],
  ['tess-onboarding', TessOnboarding],
  ['tess-onboarding-resume', TessOnboardingResume],
  ['tess-notification-centre', TessNotificationCentre],
  ['tess-notification-settings', TessNotificationSettings],
  ['tess-app', TessApp],
];

export function defineElements(): void {
  for (const [tag, element] of elements) {
    if (!customElements.get(tag)) customElements.define(tag, element);
  }
}
