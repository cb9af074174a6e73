// Setup, on the Home screen after the first sign-in until it is finished: one step at a time
// with Back and Skip (what the person would like help with, where the company's work is kept,
// folders, the browser extension, mail and meeting sites, then the first discovery and what it
// found on their own work), "Ask a question" on every step, and a structural event per step.
// Settings can bring it back (tess-onboarding-resume).

import { consume } from '@lit/context';
import { LitElement, html, nothing, type PropertyValues } from 'lit';
import { state } from 'lit/decorators.js';

import type { AuthSnapshot } from '../api/authStore';
import { browserSentence } from '../api/browserStore';
import type { OnboardingHostingResponse, OnboardingQuestionRequest, TourPersonalization } from '../api/contract.gen';
import type { EngineSnapshot } from '../api/engineStore';
import { PAIN_GOAL_LIMIT } from '../api/engineStore';
import {
  FRESH_PROGRESS,
  newSessionHash,
  ONBOARDING_STEPS,
  personalizationMode,
  QUESTION_LIMIT_BYTES,
  roleMode,
  telemetryJSON,
  utf8Bytes,
  type CloudInterest,
  type HostingChoice,
  type InputMode,
  type OnboardingSnapshot,
  type OnboardingStep,
} from '../api/onboarding';
import { servicesContext, type Services } from '../api/services';
import type { SiteSyncSnapshot } from '../api/siteSyncStore';
import { count, plural } from '../format';
import { tourReasonLine } from './discovery-tour';
import { onboardingStyles } from './onboarding-view.styles';
import { siteName } from './site-sync';

export const STEP_TITLES: Record<OnboardingStep, string> = {
  your_week: 'What would you like help with?',
  privacy_hosting: "Where your company's work is kept",
  connect_files: 'Your work folders',
  connect_extension: 'The browser extension',
  connect_email: 'Your mail and chat',
  connect_meetings: 'Your meeting notes',
  ready_bridge: 'Your first look',
  story_ready: 'Work Tessaron found',
  story_awaiting: 'A reply, waiting for you',
  story_files: 'A task from your files',
  story_dashboard: 'A live summary of a spreadsheet',
  story_quends: 'A huddle follow-up',
  complete: "You're all set",
};

export const NO_ANSWER = "Answers aren't available right now";

export const GOAL_SUGGESTIONS = [
  'Chasing overdue purchase orders',
  'Writing the weekly status report',
  'Following up after meetings',
  'Keeping a tracker spreadsheet up to date',
];

export const HOSTING_OPTIONS: ReadonlyArray<[choice: Exclude<HostingChoice, ''>, title: string, text: string]> = [
  ['tessaron_aws', 'Managed by Tessaron', "Tessaron runs the service for your company in its cloud, with your company's data kept apart."],
  ['local_only', 'Only on this computer', 'Your work stays on this computer; nothing of it is kept in a cloud.'],
  ['byoc_aws', 'Your own AWS', "Tessaron's services run in your company's own AWS account, set up by your IT team."],
];

// The hosting choice in the words of its option; '' for none yet.
export function hostingWords(choice: HostingChoice): string {
  return HOSTING_OPTIONS.find(([c]) => c === choice)?.[1] ?? '';
}

function storyTour(step: OnboardingStep, tour: TourPersonalization | undefined): TourPersonalization | undefined {
  if (!tour) return undefined;
  switch (step) {
    case 'story_awaiting':
      return tour.inbox || tourReasonLine(tour.abstention_reason)
        ? { inbox: tour.inbox, abstention_reason: tour.abstention_reason }
        : undefined;
    case 'story_files':
      return tour.task ? { task: tour.task } : undefined;
    case 'story_dashboard':
      return tour.spreadsheet ? { spreadsheet: tour.spreadsheet } : undefined;
    case 'story_quends':
      return tour.huddle ? { huddle: tour.huddle } : undefined;
    default:
      return undefined;
  }
}

export class TessOnboarding extends LitElement {
  @consume({ context: servicesContext }) private services?: Services;
  @state() private flow: OnboardingSnapshot = { known: false, shown: false, progress: FRESH_PROGRESS };
  @state() private engine: EngineSnapshot = { running: false, stalled: false, error: '' };
  @state() private auth: AuthSnapshot = { error: '' };
  @state() private sites: SiteSyncSnapshot = { error: '' };
  // your_week: the box, and whether it holds a suggestion as picked or the person's own words.
  @state() private goal = '';
  @state() private goalMode: InputMode = 'action';
  // privacy_hosting
  @state() private choice: HostingChoice = '';
  @state() private interest: CloudInterest = '';
  @state() private saving = false;
  @state() private saved?: OnboardingHostingResponse;
  @state() private hostingError = '';
  @state() private copied = '';
  // Ask a question
  @state() private question = '';
  @state() private asking = false;
  @state() private answer = '';
  @state() private askError = '';
  private sessionHash = '';
  private stepSince = Date.now();
  private offs: Array<() => void> = [];

  static styles = onboardingStyles;

  connectedCallback(): void {
    super.connectedCallback();
    const s = this.services;
    if (!s) return;
    this.offs = [
      s.onboarding.subscribe((f) => this.adopt(f)),
      s.engine.subscribe((e) => (this.engine = e)),
      s.auth.subscribe((a) => (this.auth = a)),
      s.siteSync.subscribe((x) => (this.sites = x)),
    ];
  }

  disconnectedCallback(): void {
    for (const off of this.offs) off();
    this.offs = [];
    super.disconnectedCallback();
  }

  private adopt(f: OnboardingSnapshot): void {
    const opened = f.shown && !this.flow.shown;
    this.flow = f;
    if (!opened) return;
    // Each time setup comes on screen is a run of its own.
    this.sessionHash = newSessionHash();
    this.stepSince = Date.now();
    this.goal = f.progress.goal || this.services?.engine.draftGoal || '';
    this.goalMode = this.goal ? 'enter_prefill' : 'action';
    this.choice = f.progress.hosting_choice;
    this.interest = f.progress.cloud_interest;
  }

  protected updated(changed: PropertyValues): void {
    const was = changed.get('flow') as OnboardingSnapshot | undefined;
    if (was?.shown && was.progress.step !== this.flow.progress.step) {
      this.renderRoot.querySelector<HTMLElement>('#onboarding-title')?.focus({ preventScroll: false });
    }
  }

  // The steps on offer now: those about the person's own work only when discovery has
  // something to show for them.
  private available(step: OnboardingStep): boolean {
    const brief = this.engine.brief;
    if (step === 'story_ready') return (brief?.proposals.length ?? 0) > 0;
    if (step.startsWith('story_')) return storyTour(step, brief?.tour_personalization) !== undefined;
    return true;
  }

  private steps(): OnboardingStep[] {
    return ONBOARDING_STEPS.filter((s) => this.available(s));
  }

  // The saved step, or the next one on offer when it no longer is.
  private current(): OnboardingStep {
    const saved = this.flow.progress.step;
    if (this.available(saved)) return saved;
    const at = ONBOARDING_STEPS.indexOf(saved);
    return ONBOARDING_STEPS.slice(at + 1).find((s) => this.available(s)) ?? 'complete';
  }

  private record(step: OnboardingStep, inputMode: InputMode): void {
    const api = this.services?.api;
    if (!api) return;
    const p = this.flow.progress;
    const text = telemetryJSON({
      step,
      inputMode,
      hostingChoice: p.hosting_choice,
      cloudInterest: p.cloud_interest,
      personalization: personalizationMode(this.engine.brief),
      role: roleMode(this.auth.auth),
      durationMs: Date.now() - this.stepSince,
      sessionHash: this.sessionHash,
    });
    // The flow never waits for, or shows, the record of a step.
    void api.RecordOnboardingTelemetry(text).catch(() => {});
  }

  private go(step: OnboardingStep): void {
    this.stepSince = Date.now();
    this.question = '';
    this.answer = '';
    this.askError = '';
    this.copied = '';
    void this.services?.onboarding.update({ step });
  }

  private forward(inputMode: InputMode): void {
    const step = this.current();
    this.record(step, inputMode);
    if (step === 'complete') {
      void this.services?.onboarding.finish();
      return;
    }
    const list = this.steps();
    this.go(list[list.indexOf(step) + 1] ?? 'complete');
  }

  private back(): void {
    const list = this.steps();
    const at = list.indexOf(this.current());
    if (at > 0) this.go(list[at - 1]);
  }

  private next(): void {
    if (this.current() === 'your_week') {
      const goal = [...this.goal.trim()].slice(0, PAIN_GOAL_LIMIT).join('');
      if (this.services) this.services.engine.draftGoal = goal;
      void this.services?.onboarding.update({ goal });
      this.forward(goal ? this.goalMode : 'action');
      return;
    }
    this.forward('action');
  }

  private async saveHosting(): Promise<void> {
    const api = this.services?.api;
    if (!api || !this.choice) return;
    this.saving = true;
    this.hostingError = '';
    try {
      const company = this.auth.auth?.organization_name.trim() ?? '';
      const out = await api.SaveOnboardingHosting({
        hosting_choice: this.choice,
        ...(this.choice === 'byoc_aws' && this.interest ? { cloud_interest: this.interest } : {}),
        ...(company ? { company_name: company } : {}),
      });
      this.saved = out;
      void this.services?.onboarding.update({
        hosting_choice: this.choice,
        cloud_interest: this.choice === 'byoc_aws' ? this.interest : '',
        hosting_saved: out.persisted ? 'account' : 'computer',
      });
    } catch (err) {
      this.hostingError = browserSentence(err);
    } finally {
      this.saving = false;
    }
  }

  private copy(what: string, text: string): void {
    void navigator.clipboard
      ?.writeText(text)
      .then(() => (this.copied = what))
      .catch(() => {});
  }

  private async ask(e: Event): Promise<void> {
    e.preventDefault();
    const api = this.services?.api;
    const question = this.question.trim();
    if (!api || !question || utf8Bytes(this.question) > QUESTION_LIMIT_BYTES) return;
    const step = this.current();
    this.record(step, 'question');
    const a = this.auth.auth;
    const p = this.flow.progress;
    const tools = [...new Set((this.sites.statuses ?? []).filter((s) => s.items_downloaded > 0).map(siteName))];
    const request: OnboardingQuestionRequest = { question: this.question, step, role: roleMode(a) };
    if (a?.organization_name.trim()) request.company_name = a.organization_name.trim();
    if (p.hosting_choice) request.hosting_choice = p.hosting_choice;
    if (tools.length) request.connected_tools = tools;
    this.asking = true;
    this.askError = '';
    this.answer = '';
    try {
      const out = await api.AskOnboardingQuestion(request);
      this.answer = out.source === 'local_fallback' || !out.answer.trim() ? NO_ANSWER : out.answer;
    } catch (err) {
      this.askError = browserSentence(err);
    } finally {
      this.asking = false;
    }
  }

  private renderYourWeek() {
    return html`<p class="lead">Say in a few words what takes up your week. Tessaron looks for that first.</p>
      <form @submit=${(e: Event) => {
        e.preventDefault();
        this.next();
      }}>
        <label class="sr" for="onboarding-goal">What would you like help with?</label>
        <input id="onboarding-goal" type="text" maxlength=${PAIN_GOAL_LIMIT} .value=${this.goal}
          placeholder="For example: chasing overdue purchase orders"
          @input=${(e: Event) => {
            this.goal = (e.target as HTMLInputElement).value;
            this.goalMode = 'typed_custom';
          }} />
      </form>
      <div class="chips" role="group" aria-label="Suggestions">
        ${GOAL_SUGGESTIONS.map((g) => html`<button type="button" class="chip" data-testid="goal-suggestion"
            aria-pressed=${this.goal === g ? 'true' : 'false'}
            @click=${() => {
              this.goal = g;
              this.goalMode = 'enter_prefill';
            }}>${g}</button>`)}
      </div>`;
  }

  private renderHosting() {
    const saved = this.saved;
    const p = this.flow.progress;
    const url = saved?.byoc_quick_create_url ?? '';
    const note = saved?.it_handoff_note ?? '';
    const savedWords = p.hosting_saved === 'account' ? 'Saved' : p.hosting_saved === 'computer' ? 'Saved on this computer only' : '';
    const unchanged = p.hosting_choice === this.choice && (this.choice !== 'byoc_aws' || p.cloud_interest === this.interest);
    return html`<p class="lead">Choose where Tessaron keeps your company's work. You can change it later with your administrator.</p>
      <fieldset class="options">
        <legend class="sr">Hosting</legend>
        ${HOSTING_OPTIONS.map(([choice, title, text]) => html`<label class="option" data-checked=${this.choice === choice ? 'true' : 'false'}>
            <input type="radio" name="hosting" value=${choice} .checked=${this.choice === choice}
              @change=${() => {
                this.choice = choice;
                this.saved = undefined;
              }} />
            <span><strong>${title}</strong><span class="muted">${text}</span></span>
          </label>`)}
      </fieldset>
      ${this.choice === 'byoc_aws'
        ? html`<label class="field" for="onboarding-cloud-interest">Would your company rather use another cloud?</label>
            <select id="onboarding-cloud-interest" .value=${this.interest}
              @change=${(e: Event) => {
                this.interest = (e.target as HTMLSelectElement).value as CloudInterest;
                this.saved = undefined;
              }}>
              <option value="">No, AWS is fine</option>
              <option value="gcp">Google Cloud</option>
              <option value="azure">Microsoft Azure</option>
            </select>
            <p class="muted small">Only AWS is offered today; the interest is noted.</p>`
        : nothing}
      <div class="actions">
        <button class="primary" data-testid="hosting-save" ?disabled=${!this.choice || this.saving}
          @click=${() => void this.saveHosting()}>${this.saving ? 'Saving…' : 'Save'}</button>
        ${savedWords && unchanged ? html`<span class="saved" role="status" data-testid="hosting-saved">${savedWords}</span>` : nothing}
      </div>
      ${this.hostingError ? html`<p class="error" role="alert">${this.hostingError}</p>` : nothing}
      ${url || note
        ? html`<div class="byoc">
            ${url
              ? html`<h3>Stack address</h3>
                  <code class="box" data-testid="byoc-url">${url}</code>
                  <div class="actions">
                    <button data-testid="byoc-copy-url" @click=${() => this.copy('url', url)}>Copy</button>
                    ${/^https:\/\//.test(url)
                      ? html`<a class="button-link" data-testid="byoc-open" href=${url} target="_blank" rel="noopener noreferrer">Open</a>`
                      : nothing}
                    ${this.copied === 'url' ? html`<span class="muted" role="status">Copied</span>` : nothing}
                  </div>`
              : nothing}
            ${note
              ? html`<h3>Note for your IT team</h3>
                  <p class="box note" data-testid="byoc-note">${note}</p>
                  <div class="actions">
                    <button data-testid="byoc-copy-note" @click=${() => this.copy('note', note)}>Copy</button>
                    ${this.copied === 'note' ? html`<span class="muted" role="status">Copied</span>` : nothing}
                  </div>`
              : nothing}
          </div>`
        : nothing}`;
  }

  private renderBridge() {
    const e = this.engine;
    const brief = e.brief && e.brief.run_id !== '' ? e.brief : undefined;
    const p = e.progress;
    const start = () => void this.services?.engine.start(this.flow.progress.goal || this.services.engine.draftGoal);
    return html`${e.running && p
        ? html`<p class="lead" role="status" data-testid="bridge-progress">${p.detail || 'Reading your work…'}</p>
            <dl class="counts">
              <div><dt>Files</dt><dd>${count(p.files_scanned)}</dd></div>
              <div><dt>Threads</dt><dd>${count(p.threads_analyzed)}</dd></div>
              <div><dt>Proposals</dt><dd>${count(p.proposals_found)}</dd></div>
            </dl>`
        : brief
          ? html`<div data-testid="bridge-result">
              <h3>${brief.profile.role_label || 'Your work'}</h3>
              <p>${brief.profile.summary}</p>
              <p class="muted">${brief.proposals.length
                ? `Tessaron found ${plural(brief.proposals.length, 'kind', 'kinds')} of recurring work it can help with.`
                : 'Nothing recurring was found yet. More folders, mail or meeting notes give it more to go on.'}</p>
            </div>`
          : html`<p class="lead">Tessaron reads the folders and sites you connected, on this computer, and shows the recurring work it finds.</p>`}
      <div class="actions">
        <button class=${brief ? '' : 'primary'} data-testid="onboarding-discover" ?disabled=${e.running && !e.stalled}
          @click=${start}>${brief ? 'Run again' : 'Discover my work'}</button>
      </div>
      ${e.error ? html`<p class="error" role="alert">${e.error}</p>` : nothing}`;
  }

  private renderFound() {
    const proposals = this.engine.brief?.proposals ?? [];
    return html`<ul class="found" data-testid="story-proposals">
      ${proposals.slice(0, 3).map((p) => html`<li><strong>${p.title}</strong><span class="muted">${p.why_spotted || p.summary}</span></li>`)}
    </ul>
    ${proposals.length > 3 ? html`<p class="muted">And ${count(proposals.length - 3)} more on the Discovery screen.</p>` : nothing}`;
  }

  private renderComplete() {
    const p = this.flow.progress;
    const synced = (this.sites.statuses ?? []).length;
    return html`<p class="lead">Tessaron is ready. Everything here can be changed later in Settings.</p>
      <ul class="summary">
        <li>${p.goal ? html`Help with: <strong>${p.goal}</strong>` : 'No focus chosen yet'}</li>
        <li>${p.hosting_choice ? html`Hosting: <strong>${hostingWords(p.hosting_choice)}</strong>` : 'Hosting not chosen yet'}</li>
        <li>${synced ? plural(synced, 'work site') + ' synced' : 'No work sites synced yet'}</li>
      </ul>`;
  }

  private renderStep(step: OnboardingStep) {
    switch (step) {
      case 'your_week':
        return this.renderYourWeek();
      case 'privacy_hosting':
        return this.renderHosting();
      case 'connect_files':
        return html`<p class="lead">Give Tessaron the folders where your trackers, reports and notes live. It only reads them.</p>
          <tess-folders></tess-folders>`;
      case 'connect_extension':
        return html`<p class="lead">The extension lets Tessaron read the work websites you are signed in to, in your own browser.</p>
          <tess-browser-panel></tess-browser-panel>`;
      case 'connect_email':
        return html`<p class="lead">Pick your mail or chat website, or type its address, then Sync. A first sample of recent messages is read through your browser.</p>
          <tess-site-sync kind="email"></tess-site-sync>`;
      case 'connect_meetings':
        return html`<p class="lead">Pick the website that keeps your meeting notes, or type its address, then Sync.</p>
          <tess-site-sync kind="meeting"></tess-site-sync>`;
      case 'ready_bridge':
        return this.renderBridge();
      case 'story_ready':
        return this.renderFound();
      case 'complete':
        return this.renderComplete();
      default:
        return html`<tess-discovery-tour .tour=${storyTour(step, this.engine.brief?.tour_personalization)}></tess-discovery-tour>`;
    }
  }

  private renderAsk(step: OnboardingStep) {
    const bytes = utf8Bytes(this.question);
    const over = bytes > QUESTION_LIMIT_BYTES;
    return html`<details class="ask" data-testid="ask">
      <summary data-testid="ask-open">Ask a question</summary>
      <form @submit=${(e: Event) => void this.ask(e)}>
        <label class="sr" for="onboarding-question">Your question about Tessaron</label>
        <textarea id="onboarding-question" rows="2" .value=${this.question}
          placeholder=${step === 'privacy_hosting' ? 'For example: who can see our data?' : 'For example: what does Tessaron read?'}
          aria-describedby="ask-count"
          @input=${(e: Event) => (this.question = (e.target as HTMLTextAreaElement).value)}></textarea>
        <div class="ask-row">
          <span id="ask-count" class="count ${over ? 'over' : ''}" data-testid="ask-count" data-over=${over ? 'true' : 'false'}
            >${bytes} / ${QUESTION_LIMIT_BYTES} bytes</span>
          <button type="submit" data-testid="ask-submit" ?disabled=${this.asking || over || this.question.trim() === ''}
            >${this.asking ? 'Asking…' : 'Ask'}</button>
        </div>
        ${over ? html`<p class="error small">Shorten the question to ${QUESTION_LIMIT_BYTES} bytes.</p>` : nothing}
      </form>
      ${this.answer ? html`<p class="answer" role="status" data-testid="ask-answer">${this.answer}</p>` : nothing}
      ${this.askError ? html`<p class="error" role="alert">${this.askError}</p>` : nothing}
    </details>`;
  }

  render() {
    if (!this.flow.shown) return nothing;
    const step = this.current();
    const list = this.steps();
    const at = list.indexOf(step);
    const last = step === 'complete';
    return html`<section class="flow" id="onboarding" data-step=${step} aria-labelledby="onboarding-title">
      <div class="top">
        <span class="kicker">Set up Tessaron · Step ${at + 1} of ${list.length}</span>
        <button class="link" data-testid="onboarding-later" @click=${() => this.services?.onboarding.later()}>Finish later</button>
      </div>
      <div class="bar" role="progressbar" aria-label="Setup" aria-valuemin="1" aria-valuemax=${list.length}
        aria-valuenow=${at + 1}><span style="width: ${((at + 1) / list.length) * 100}%"></span></div>
      <h2 id="onboarding-title" tabindex="-1">${STEP_TITLES[step]}</h2>
      <div class="body">${this.renderStep(step)}</div>
      <div class="nav">
        <button data-testid="onboarding-back" ?disabled=${at <= 0} @click=${() => this.back()}>Back</button>
        <span class="grow"></span>
        ${last
          ? html`<button class="primary" data-testid="onboarding-finish" @click=${() => this.forward('action')}>Finish</button>`
          : html`<button data-testid="onboarding-skip" @click=${() => this.forward('action')}>Skip</button>
              <button class="primary" data-testid="onboarding-next" @click=${() => this.next()}>Continue</button>`}
      </div>
      ${this.renderAsk(step)}
    </section>`;
  }
}

// Settings' door back into setup: where it was left, and Resume (or, once finished, going
// through it again).
export class TessOnboardingResume extends LitElement {
  @consume({ context: servicesContext }) private services?: Services;
  @state() private flow: OnboardingSnapshot = { known: false, shown: false, progress: FRESH_PROGRESS };
  @state() private signedIn = false;
  private offs: Array<() => void> = [];

  static styles = onboardingStyles;

  connectedCallback(): void {
    super.connectedCallback();
    const s = this.services;
    if (!s) return;
    this.offs = [
      s.onboarding.subscribe((f) => (this.flow = f)),
      s.auth.subscribe((a) => (this.signedIn = !!a.auth?.signed_in)),
    ];
  }

  disconnectedCallback(): void {
    for (const off of this.offs) off();
    this.offs = [];
    super.disconnectedCallback();
  }

  private resume(): void {
    void this.services?.onboarding.resume();
    location.hash = '#home';
  }

  render() {
    if (!this.signedIn) return html`<p class="muted">Sign in to set up Tessaron.</p>`;
    const p = this.flow.progress;
    const [line, label] = p.finished
      ? ['Setup is finished.', 'Go through setup again']
      : this.flow.shown
        ? ['Setup is open on the Home screen.', 'Go to setup']
        : [`Setup was left at “${STEP_TITLES[p.step]}”.`, 'Resume setup'];
    return html`<p class="resume-line">${line}</p>
      <div class="actions"><button data-testid="resume-onboarding" @click=${() => this.resume()}>${label}</button></div>`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    'tess-onboarding': TessOnboarding;
    'tess-onboarding-resume': TessOnboardingResume;
  }
}
