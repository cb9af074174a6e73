// The Pilot model card of the settings, in local mode: what the pilot answers through now (a
// model chosen here, or one named in the environment), and the choice of a local
// OpenAI-compatible server by its address, or of a hosted provider by its key. A typed key goes
// to the program, which keeps it in the desktop's credential store; the card never shows one.

import { consume } from '@lit/context';
import { LitElement, html, nothing } from 'lit';
import { state } from 'lit/decorators.js';

import { errorText } from '../api/bridge';
import type { PilotModelState } from '../api/contract.gen';
import { servicesContext, type Services } from '../api/services';
import { pilotModelStyles } from './pilot-model.styles';

const providers: ReadonlyArray<[string, string]> = [
  ['local', 'A local server'],
  ['openai', 'OpenAI'],
  ['anthropic', 'Anthropic'],
  ['gemini', 'Gemini'],
  ['openrouter', 'OpenRouter'],
];

const hostedNames: Record<string, string> = {
  openai: 'OpenAI',
  anthropic: 'Anthropic',
  gemini: 'Gemini',
  openrouter: 'OpenRouter',
};

export const NO_MODEL =
  'The pilot has no model yet. In local mode it answers through one of your own: a local OpenAI-compatible server needs only its address, a hosted provider its key.';

// What answers now, in one sentence.
export function answersThrough(s: PilotModelState): string {
  if (!s.ready) return NO_MODEL;
  const where = s.from === 'environment' ? 'named in the environment' : 'chosen here';
  const model = s.model ? ` with the model ${s.model}` : '';
  const keyless = s.provider === 'openai' && !/^https:\/\/api\.openai\.com\//.test(s.endpoint);
  const through = keyless ? `the server at ${s.endpoint}` : (hostedNames[s.provider] ?? s.provider);
  return `The pilot answers through ${through}${model}, ${where}.`;
}

export class TessPilotModel extends LitElement {
  @consume({ context: servicesContext }) private services?: Services;
  @state() private s?: PilotModelState;
  @state() private provider = 'local';
  @state() private address = '';
  @state() private model = '';
  @state() private key = '';
  @state() private busy = false;
  @state() private failure = '';
  @state() private saved = false;

  static styles = pilotModelStyles;

  connectedCallback(): void {
    super.connectedCallback();
    void this.load();
  }

  private take(s: PilotModelState): void {
    this.s = s;
    if (s.choice.provider) {
      this.provider = s.choice.provider;
      this.address = s.choice.address;
      this.model = s.choice.model;
    }
    this.key = '';
  }

  private async load(): Promise<void> {
    const api = this.services?.api;
    if (!api) return;
    try {
      this.take(await api.PilotModelGet());
    } catch (e) {
      this.failure = errorText(e);
    }
  }

  private async save(e: Event): Promise<void> {
    e.preventDefault();
    const api = this.services?.api;
    if (!api || this.busy) return;
    this.busy = true;
    this.failure = '';
    this.saved = false;
    try {
      this.take(await api.PilotModelSave({
        provider: this.provider,
        address: this.provider === 'local' ? this.address : '',
        model: this.model,
        key: this.key,
      }));
      this.saved = true;
    } catch (err) {
      this.failure = errorText(err);
    } finally {
      this.busy = false;
    }
  }

  private async forget(): Promise<void> {
    const api = this.services?.api;
    if (!api || this.busy) return;
    this.busy = true;
    this.failure = '';
    this.saved = false;
    try {
      this.take(await api.PilotModelClear());
      this.address = '';
      this.model = '';
    } catch (err) {
      this.failure = errorText(err);
    } finally {
      this.busy = false;
    }
  }

  render() {
    const s = this.s;
    if (!s) {
      return this.failure
        ? html`<p class="error" role="alert">${this.failure}</p>`
        : html`<div class="skeleton"></div>`;
    }
    const local = this.provider === 'local';
    const heldKey = s.choice.has_key && s.choice.provider === this.provider;
    return html`
      <p class="now ${s.ready ? '' : 'none'}" role="status">${answersThrough(s)}</p>
      <form @submit=${(e: Event) => void this.save(e)}>
        <div>
          <label for="provider">Answers through</label>
          <select id="provider" .value=${this.provider}
            @change=${(e: Event) => { this.provider = (e.target as HTMLSelectElement).value; this.saved = false; }}>
            ${providers.map(([value, label]) => html`<option value=${value} ?selected=${value === this.provider}>${label}</option>`)}
          </select>
        </div>
        ${local
          ? html`<div>
              <label for="address">Server address</label>
              <input id="address" type="url" placeholder="http://127.0.0.1:11434/v1" .value=${this.address}
                @input=${(e: Event) => { this.address = (e.target as HTMLInputElement).value; }} />
              <div class="hint muted">Ollama, llama.cpp's server, LM Studio or any server with OpenAI's chat completions.</div>
            </div>`
          : nothing}
        <div>
          <label for="key">${local ? 'Key (if your server asks for one)' : 'Key'}</label>
          <input id="key" type="password" autocomplete="off"
            placeholder=${heldKey ? 'Kept in your keyring; type to replace it' : ''} .value=${this.key}
            @input=${(e: Event) => { this.key = (e.target as HTMLInputElement).value; }} />
          <div class="hint muted">Kept in the desktop's credential store, never in a file.</div>
        </div>
        <div>
          <label for="model">Model name</label>
          <input id="model" type="text" placeholder=${local ? 'As your server names it, such as llama3' : "The provider's default"}
            .value=${this.model} @input=${(e: Event) => { this.model = (e.target as HTMLInputElement).value; }} />
        </div>
        <div class="actions">
          <button class="primary" type="submit" ?disabled=${this.busy}>Save</button>
          ${s.choice.provider
            ? html`<button type="button" ?disabled=${this.busy} @click=${() => void this.forget()}>Forget this model</button>`
            : nothing}
          ${this.saved ? html`<span class="saved">Saved.</span>` : nothing}
        </div>
      </form>
      ${this.failure ? html`<p class="error" role="alert">${this.failure}</p>` : nothing}
    `;
  }
}

declare global {
  interface HTMLElementTagNameMap {
    'tess-pilot-model': TessPilotModel;
  }
}
