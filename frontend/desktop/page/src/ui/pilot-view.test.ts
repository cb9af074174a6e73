import { afterEach, describe, expect, it } from 'vitest';

import { applyStream, emptyLive, renderMarkdown, TOOL_LABELS } from '../api/assistant';
import { mount, type Mounted } from './testMount';

let m: Mounted<HTMLElementTagNameMap['tess-pilot']>;
afterEach(() => m?.unmount());

const signedOut = { configured: false, signed_in: false };

function composer(): HTMLTextAreaElement {
  return m.find<HTMLTextAreaElement>('#composer')!;
}

async function type(text: string): Promise<void> {
  composer().value = text;
  composer().dispatchEvent(new Event('input'));
  await m.settle();
}

async function press(key: string, shiftKey = false): Promise<void> {
  composer().dispatchEvent(new KeyboardEvent('keydown', { key, shiftKey, bubbles: true, cancelable: true }));
  await m.settle();
}

async function mountPilot(): Promise<void> {
  m = await mount('tess-pilot', (t) => {
    t.auto = (name, args) => {
      if (name === 'GetAuthState') return signedOut;
      if (name === 'WorkChatCatalog') return { data: { conversations: [] } };
      if (name === 'Assistant' && (args[0] as { action: string }).action === 'message') {
        return new Promise(() => {}); // answered by the test through `pending`
      }
      return undefined;
    };
  });
}

describe('assistant stream', () => {
  it('splits local tool steps from answer text and keeps thinking growing', () => {
    let live = applyStream(emptyLive(), { request_id: 'r', text: TOOL_LABELS[6] });
    expect(live.steps).toEqual([{ id: TOOL_LABELS[6], label: TOOL_LABELS[6], state: 'running' }]);
    expect(live.text).toBe('');
    live = applyStream(live, { request_id: 'r', text: 'Your Q1 file shows' });
    expect(live.text).toBe('Your Q1 file shows');
    expect(live.steps).toHaveLength(1);
    live = applyStream(live, {
      request_id: 'r', text: 'x', thinking: 'a',
      steps: [{ id: 's1', name: 'search', label: 'Searching', state: 'done' }],
    });
    live = applyStream(live, { request_id: 'r', text: 'y', thinking: '', steps: [] });
    expect(live.thinking).toBe('a');
  });

  it('escapes what the model wrote and shows links without following them', () => {
    const html = renderMarkdown('**Hi** <script>alert(1)</script>\n\n- [site](https://example.com)');
    expect(html).not.toContain('<script>');
    expect(html).toContain('&lt;script&gt;alert(1)&lt;/script&gt;');
    expect(html).toContain('<strong>Hi</strong>');
    expect(html).toContain('<span class="link" title="https://example.com">site</span>');
    expect(html).not.toContain('<a ');
  });
});

describe('tess-pilot', () => {
  it('shows three example questions in an empty conversation', async () => {
    await mountPilot();
    expect(m.el.shadowRoot!.querySelectorAll('button.example')).toHaveLength(3);
  });

  it('sends on Enter, breaks the line on Shift+Enter, and streams steps before the reply', async () => {
    let answer: (v: unknown) => void = () => {};
    m = await mount('tess-pilot', (t) => {
      t.auto = (name) => {
        if (name === 'GetAuthState') return signedOut;
        if (name === 'WorkChatCatalog') return { data: {} };
        if (name === 'Assistant') return new Promise((r) => (answer = r));
        return undefined;
      };
    });
    await type('line one');
    await press('Enter', true);
    expect(m.t.sent.filter(([n]) => n === 'Assistant')).toHaveLength(0);
    await press('Enter');
    const [, args] = m.t.sent.find(([n]) => n === 'Assistant')!;
    const req = args[0] as Record<string, string>;
    expect(req.action).toBe('message');
    expect(req.page).toBe('work/pilot');
    expect(req.conversation_id).toMatch(/^[0-9a-f-]{36}$/);
    expect(req.request_id).not.toBe(req.conversation_id);
    m.t.emit('assistant:stream', { request_id: 'someone-else', text: 'not ours' });
    m.t.emit('assistant:stream', { request_id: req.request_id, text: 'Searching your local work files…' });
    m.t.emit('assistant:stream', { request_id: req.request_id, text: 'Draft **answer** <script>x</script>' });
    await m.settle();
    expect(m.find('.steps li')?.textContent).toBe('Searching your local work files…');
    expect(m.find('.answer.streaming')?.innerHTML).toContain('&lt;script&gt;');
    expect(m.text()).not.toContain('not ours');
    answer({ intent: 'chat', message: 'You can run act-12 to send the summary.' });
    await m.settle();
    expect(m.find('.live')).toBeNull();
    expect(m.find('.answer')?.textContent).toContain('You can run act-12');
    // An action named in the answer gets no card: only a staged record does.
    expect(m.find('tess-pending-action')).toBeNull();
  });

  it('keeps the draft with the sentence and Retry when the turn fails', async () => {
    let fail: (e: unknown) => void = () => {};
    m = await mount('tess-pilot', (t) => {
      t.auto = (name) => {
        if (name === 'GetAuthState') return signedOut;
        if (name === 'WorkChatCatalog') return { data: {} };
        if (name === 'Assistant') return new Promise((_, reject) => (fail = reject));
        return undefined;
      };
    });
    await type('What changed?');
    m.find<HTMLButtonElement>('button.send')!.click();
    await m.settle();
    fail(new Error('rpc error: code = NotFound desc = This conversation is gone.'));
    await m.settle();
    expect(composer().value).toBe('What changed?');
    expect(m.find('.error .sentence')?.textContent).toBe('This conversation is gone.');
    m.find<HTMLButtonElement>('button.retry')!.click();
    await m.settle();
    expect(m.t.sent.filter(([n]) => n === 'Assistant')).toHaveLength(2);
  });

  it('lists Work chats pinned first and shows the company-changed banner', async () => {
    m = await mount('tess-pilot', (t) => {
      t.auto = (name, args) => {
        if (name === 'GetAuthState') return signedOut;
        if (name === 'WorkChatCatalog' && args[0] === 'list') {
          return { data: { conversations: [
            { conversation_id: 'a', title: 'Budget' }, { conversation_id: 'b', title: 'Hiring', pinned: true },
          ] } };
        }
        if (name === 'WorkChatCatalog') return { code: 'Canceled', message: 'The company changed. Reopen this conversation.' };
        return undefined;
      };
    });
    const titles = [...m.find('tess-work-chats')!.shadowRoot!.querySelectorAll('.title')].map((e) =>
      e.textContent?.replace(/\s+/g, ' ').trim(),
    );
    expect(titles).toEqual(['Hiring Pinned', 'Budget']);
    m.find<HTMLButtonElement>('button.pin')!.click();
    await m.settle();
    expect(m.find('.banner')?.textContent).toBe('The company changed. Reopen this conversation.');
  });

  it('says in local mode that Work chats live in the company service, without an error', async () => {
    m = await mount('tess-pilot', (t) => {
      t.auto = (name, args) => {
        if (name === 'GetAuthState') return signedOut;
        if (name === 'GetRuntimeInfo') return { api_endpoint: 'local-mock-pilot', channel: 'local' };
        if (name === 'WorkChatCatalog' && args[0] === 'list') {
          return { code: 'PermissionDenied', message: 'This Work chat is unavailable or access has changed.' };
        }
        return undefined;
      };
    });
    await m.settle();
    const chats = m.find('tess-work-chats')!.shadowRoot!;
    expect(chats.querySelector('.banner')).toBeNull();
    expect(chats.querySelector('.empty')?.textContent).toContain('local mode does not reach');
  });

  it('links to the Pilot quality screen from the toolbar', async () => {
    await mountPilot();
    const link = m.find<HTMLAnchorElement>('a.quality-link')!;
    expect(link.textContent).toBe('Pilot quality');
    expect(link.getAttribute('href')).toBe('#quality');
  });

  it('opens the Browser panel from the toolbar', async () => {
    m = await mount('tess-pilot', (t) => {
      t.auto = (name) => (name === 'GetAuthState' ? signedOut : undefined);
    });
    expect(m.find('tess-browser-panel')).toBeNull();
    m.find<HTMLButtonElement>('button.websites')!.click();
    await m.settle();
    expect(m.find('tess-browser-panel')).not.toBeNull();
  });
});
