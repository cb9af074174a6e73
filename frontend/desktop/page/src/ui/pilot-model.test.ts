import { afterEach, describe, expect, it } from 'vitest';

import type { PilotModelState } from '../api/contract.gen';
import { localSignedIn } from '../api/testStates';
import type { ScriptedTransport } from '../api/testTransport';
import { answersThrough, NO_MODEL } from './pilot-model';
import { mount, type Mounted } from './testMount';

let m: Mounted<HTMLElementTagNameMap['tess-pilot-model']>;
afterEach(() => m?.unmount());

const none: PilotModelState = {
  local_mode: true,
  choice: { provider: '', address: '', model: '', has_key: false },
  ready: false,
  provider: '',
  model: '',
  endpoint: '',
  from: '',
};

async function card(state: PilotModelState) {
  m = await mount('tess-pilot-model', (t: ScriptedTransport) => {
    t.auto = (name) => ({ GetAuthState: localSignedIn, PilotModelGet: state })[name];
  });
  m.t.auto = undefined;
  await m.settle();
  return m;
}

function type(selector: string, value: string) {
  const el = m.find<HTMLInputElement | HTMLSelectElement>(selector)!;
  el.value = value;
  el.dispatchEvent(new Event(el instanceof HTMLSelectElement ? 'change' : 'input'));
}

describe('tess-pilot-model', () => {
  it('says in one sentence what answers now, and where it was named', () => {
    expect(answersThrough(none)).toBe(NO_MODEL);
    expect(answersThrough({ ...none, ready: true, provider: 'openai', model: 'llama3', endpoint: 'http://127.0.0.1:11434/v1/chat/completions', from: 'settings' }))
      .toBe('The pilot answers through the server at http://127.0.0.1:11434/v1/chat/completions with the model llama3, chosen here.');
    expect(answersThrough({ ...none, ready: true, provider: 'anthropic', model: 'claude-sonnet-4-5', endpoint: 'https://api.anthropic.com/v1/messages', from: 'environment' }))
      .toBe('The pilot answers through Anthropic with the model claude-sonnet-4-5, named in the environment.');
  });

  it('saves a local server by its address alone, then shows what answers', async () => {
    await card(none);
    expect(m.text()).toContain(NO_MODEL);
    type('#address', 'http://127.0.0.1:11434/v1');
    type('#model', 'llama3');
    await m.settle();
    m.find<HTMLFormElement>('form')!.requestSubmit();
    await m.settle();
    expect(m.t.last('PilotModelSave').args).toEqual([
      { provider: 'local', address: 'http://127.0.0.1:11434/v1', model: 'llama3', key: '' },
    ]);
    m.t.last('PilotModelSave').resolve({
      ...none,
      choice: { provider: 'local', address: 'http://127.0.0.1:11434/v1', model: 'llama3', has_key: false },
      ready: true, provider: 'openai', model: 'llama3', endpoint: 'http://127.0.0.1:11434/v1/chat/completions', from: 'settings',
    });
    await m.settle();
    expect(m.find('.now')?.textContent).toContain('the server at http://127.0.0.1:11434/v1/chat/completions');
    expect(m.text()).toContain('Saved.');
    expect(m.text()).toContain('Forget this model');
  });

  it('sends a typed key once, never shows it again, and shows a refusal as it is', async () => {
    await card(none);
    type('#provider', 'anthropic');
    await m.settle();
    expect(m.find('#address')).toBeNull();
    type('#key', 'sk-ant-123');
    await m.settle();
    m.find<HTMLFormElement>('form')!.requestSubmit();
    await m.settle();
    expect(m.t.last('PilotModelSave').args[0]).toMatchObject({ provider: 'anthropic', key: 'sk-ant-123', address: '' });
    m.t.last('PilotModelSave').resolve({
      ...none, choice: { provider: 'anthropic', address: '', model: '', has_key: true },
      ready: true, provider: 'anthropic', model: 'claude-sonnet-4-5', endpoint: 'https://api.anthropic.com/v1/messages', from: 'settings',
    });
    await m.settle();
    expect(m.find<HTMLInputElement>('#key')!.value).toBe('');
    expect(m.find<HTMLInputElement>('#key')!.placeholder).toBe('Kept in your keyring; type to replace it');
    expect(m.text()).not.toContain('sk-ant-123');

    type('#provider', 'gemini');
    await m.settle();
    m.find<HTMLFormElement>('form')!.requestSubmit();
    await m.settle();
    m.t.last('PilotModelSave').reject(new Error('Enter your Gemini key.'));
    await m.settle();
    expect(m.find('[role=alert]')?.textContent).toBe('Enter your Gemini key.');
  });
});
