// "New scheduled task" on the Work screen: a name, the instructions with their count, a time in a
// time zone, how often it repeats, when to notify, and whether to run it now as well. Check asks
// the program to build the schedule without saving it and shows what it would do; Create saves
// it and hands the new workflow's id to the Work screen in a "workflow-created" event. The
// program's refusals are sentences, each shown beside the field it is about.

import { consume } from '@lit/context';
import { LitElement, css, html, nothing } from 'lit';
import { state } from 'lit/decorators.js';

import { sentenceOf } from '../api/bridge';
import { servicesContext, type Services } from '../api/services';
import { requestId, str, work, type WorkRecord, type WorkRequest } from '../api/work';
import { panelStyles } from './shared-styles';

export const INSTRUCTIONS_LIMIT = 8000;

type Field = 'title' | 'instructions' | 'time' | 'timezone' | 'repeat' | 'date' | 'notification' | 'form';

// Where each of the program's refusals belongs.
const FIELD_OF: Record<string, Field> = {
  'Give the task a name.': 'title',
  'Say what the task should do each run.': 'instructions',
  'Shorten the instructions to 8,000 characters.': 'instructions',
  'Choose a valid time.': 'time',
  'Choose a valid time zone.': 'timezone',
  'Choose a valid notification setting.': 'notification',
  'Choose how often the task repeats.': 'repeat',
  'Choose a date.': 'date',
  'Choose a valid date.': 'date',
  'Choose a date and time in the future.': 'date',
};

const REPEATS: Array<[string, string]> = [
  ['once', 'Once'],
  ['daily', 'Every day'],
  ['weekdays', 'Weekdays'],
  ['weekly', 'Weekly'],
  ['monthly', 'Monthly'],
];

const WEEKDAYS = ['Sunday', 'Monday', 'Tuesday', 'Wednesday', 'Thursday', 'Friday', 'Saturday'];

const NOTIFICATIONS: Array<[string, string]> = [
  ['every', 'Every run'],
  ['changes', 'When the result changes'],
  ['failures', 'When a run fails'],
];

function systemZone(): string {
  try {
    return Intl.DateTimeFormat().resolvedOptions().timeZone || 'UTC';
  } catch {
    return 'UTC';
  }
}

// The zones the engine knows, for the search list; none where it cannot say.
function knownZones(): string[] {
  const intl = Intl as unknown as { supportedValuesOf?: (key: string) => string[] };
  try {
    return intl.supportedValuesOf?.('timeZone') ?? [];
  } catch {
    return [];
  }
}

// The limit is on the instructions' UTF-8 bytes, which is what the count shows.
function byteLength(text: string): number {
  return new TextEncoder().encode(text).length;
}

export class TessWorkScheduleForm extends LitElement {
  @consume({ context: servicesContext }) private services?: Services;
  @state() private name = '';
  @state() private instructions = '';
  @state() private time = '09:00';
  @state() private timezone = systemZone();
  @state() private repeat = 'weekdays';
  @state() private day = 1;
  @state() private date = '';
  @state() private notification = 'changes';
  @state() private runNow = false;
  @state() private errors: Partial<Record<Field, string>> = {};
  @state() private checked?: { result: string; label: string };
  @state() private busy = false;
  // One key per task being made, so a Create sent again after a lost answer saves it once.
  private key = requestId();
  private zones = knownZones();

  static styles = [
    panelStyles,
    css`
      form {
        display: grid;
        gap: 10px;
        max-width: 640px;
      }
      label {
        display: grid;
        gap: 4px;
      }
      textarea {
        min-height: 100px;
        box-sizing: border-box;
        width: 100%;
      }
      .count {
        color: var(--text-muted);
        font-size: 12px;
      }
      .count.over {
        color: var(--danger, #a22);
      }
      .field-error,
      .error {
        color: var(--danger, #a22);
        font-size: 13px;
      }
      .checked {
        border: 1px solid var(--border);
        padding: 8px 12px;
      }
    `,
  ];

  private request(action: 'test-workflow' | 'create-workflow'): WorkRequest {
    const r: WorkRequest = {
      action,
      title: this.name,
      instructions: this.instructions,
      time: this.time,
      timezone: this.timezone,
      repeat: this.repeat,
      notification: this.notification,
    };
    if (this.repeat === 'weekly') r.day = this.day;
    if (this.repeat === 'once') r.date = this.date;
    if (action === 'create-workflow') {
      r.request_id = this.key;
      r.run_now = this.runNow;
    }
    return r;
  }

  private async send(action: 'test-workflow' | 'create-workflow'): Promise<WorkRecord | undefined> {
    const api = this.services?.api;
    if (!api || this.busy) return undefined;
    this.busy = true;
    this.errors = {};
    try {
      return await work(api, this.request(action));
    } catch (e) {
      const sentence = sentenceOf(e);
      this.errors = { [FIELD_OF[sentence] ?? 'form']: sentence };
      return undefined;
    } finally {
      this.busy = false;
    }
  }

  private async check(): Promise<void> {
    this.checked = undefined;
    const answer = await this.send('test-workflow');
    if (answer) this.checked = { result: str(answer.result), label: str(answer.next_run_label) };
  }

  private async create(): Promise<void> {
    const answer = await this.send('create-workflow');
    if (!answer) return;
    const workflow = (answer.workflow ?? {}) as WorkRecord;
    this.key = requestId();
    this.dispatchEvent(
      new CustomEvent('workflow-created', {
        detail: { id: str(workflow.id), title: str(workflow.title) || this.name.trim(), ran: answer.run !== undefined },
        bubbles: true,
        composed: true,
      }),
    );
  }

  private fieldError(field: Field) {
    const text = this.errors[field];
    return text ? html`<span class="field-error ${field}-error" role="alert">${text}</span>` : nothing;
  }

  // Any edit makes an earlier check's answer stale.
  private edit(apply: () => void): void {
    apply();
    this.checked = undefined;
  }

  render() {
    const used = byteLength(this.instructions);
    const value = (e: Event) => (e.target as HTMLInputElement).value;
    return html`<form class="schedule" aria-label="New scheduled task" @submit=${(e: Event) => {
      e.preventDefault();
      void this.create();
    }}>
      <h3>New scheduled task</h3>
      <label>Name
        <input class="title" .value=${this.name} @input=${(e: Event) => this.edit(() => (this.name = value(e)))} />
        ${this.fieldError('title')}
      </label>
      <label>Instructions
        <textarea class="instructions" .value=${this.instructions}
          @input=${(e: Event) => this.edit(() => (this.instructions = value(e)))}></textarea>
        <span class="count ${used > INSTRUCTIONS_LIMIT ? 'over' : ''}">${used.toLocaleString('en-US')} / 8,000</span>
        ${this.fieldError('instructions')}
      </label>
      <label>Time
        <input class="time" type="time" .value=${this.time} @input=${(e: Event) => this.edit(() => (this.time = value(e)))} />
        ${this.fieldError('time')}
      </label>
      <label>Time zone
        <input class="timezone" type="search" list="zones" .value=${this.timezone}
          @input=${(e: Event) => this.edit(() => (this.timezone = value(e)))} />
        <datalist id="zones">${this.zones.map((z) => html`<option value=${z}></option>`)}</datalist>
        ${this.fieldError('timezone')}
      </label>
      <label>Repeat
        <select class="repeat" .value=${this.repeat} @change=${(e: Event) => this.edit(() => (this.repeat = value(e)))}>
          ${REPEATS.map(([v, label]) => html`<option value=${v} ?selected=${this.repeat === v}>${label}</option>`)}
        </select>
        ${this.fieldError('repeat')}
      </label>
      ${this.repeat === 'weekly'
        ? html`<label>On
            <select class="day" @change=${(e: Event) => this.edit(() => (this.day = Number(value(e))))}>
              ${WEEKDAYS.map((d, i) => html`<option value=${String(i)} ?selected=${this.day === i}>${d}</option>`)}
            </select>
          </label>`
        : nothing}
      ${this.repeat === 'once'
        ? html`<label>Date
            <input class="date" type="date" .value=${this.date} @input=${(e: Event) => this.edit(() => (this.date = value(e)))} />
            ${this.fieldError('date')}
          </label>`
        : nothing}
      <label>Notify me
        <select class="notification" @change=${(e: Event) => this.edit(() => (this.notification = value(e)))}>
          ${NOTIFICATIONS.map(([v, label]) => html`<option value=${v} ?selected=${this.notification === v}>${label}</option>`)}
        </select>
        ${this.fieldError('notification')}
      </label>
      <label><span><input class="run-now" type="checkbox" .checked=${this.runNow}
        @change=${(e: Event) => (this.runNow = (e.target as HTMLInputElement).checked)} /> Also run it now</span></label>
      ${this.checked
        ? html`<p class="checked" role="status">${this.checked.result}${this.checked.label
            ? html`<br /><span class="next-run">Next run: ${this.checked.label}</span>` : nothing}</p>`
        : nothing}
      ${this.fieldError('form')}
      <div class="actions">
        <button type="button" class="check" ?disabled=${this.busy} @click=${() => void this.check()}>Check</button>
        <button type="submit" class="create primary" ?disabled=${this.busy}>Create</button>
        <button type="button" class="cancel" @click=${() =>
          this.dispatchEvent(new CustomEvent('schedule-cancelled', { bubbles: true, composed: true }))}>Cancel</button>
      </div>
    </form>`;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    'tess-work-schedule-form': TessWorkScheduleForm;
  }
}
