import { afterEach, describe, expect, it } from 'vitest';

import { SHOWING_LAST } from './run-transcripts';
import { mount, type Mounted } from './testMount';

let m: Mounted<HTMLElementTagNameMap['tess-run-transcripts']>;
afterEach(() => m?.unmount());

const RUN = '0b5e4b2a-6f0e-4c1e-9d38-0d3f1c2b7a10';
const A = '11111111-2222-4333-8444-555555555555';

function sent(name: string) {
  return m.t.sent.filter(([n]) => n === name).map(([, a]) => a[0]);
}

describe('tess-run-transcripts', () => {
  it('lists the sessions, shows the chosen transcript and saves it', async () => {
    m = await mount('tess-run-transcripts', (t) => {
      t.auto = (name) => {
        if (name === 'TerminalRunTranscripts') {
          return {
            run_id: RUN, answer: '', untrusted: true,
            sessions: [
              { source_id: 's', session_id: A, steps: ['Open a shell', 's2'], parts: 9, bytes: 3 * 1048576, complete: true },
              { source_id: 's', session_id: 'b', steps: ['Build'], parts: 1, bytes: 20, complete: false },
            ],
          };
        }
        if (name === 'TerminalTranscriptText') return { session_id: A, text: '$ ls\nfile\n', truncated: true, untrusted: true };
        if (name === 'TerminalSaveTranscript') return true;
        return null;
      };
    }, { 'run-id': RUN });
    await m.settle();
    expect(sent('TerminalRunTranscripts')).toEqual([{ run_id: RUN }]);
    expect(m.text()).toContain('Open a shell, s2');
    expect(m.text()).toContain('9 parts, 3.0 MiB');
    expect(m.find(`li[data-session="${A}"] .badge`)?.textContent).toBe('Complete');
    expect(m.find('li[data-session="b"] .badge')?.textContent).toBe('Incomplete');
    m.find<HTMLButtonElement>(`li[data-session="${A}"] .session`)!.click();
    await m.settle();
    expect(m.find('.transcript')?.textContent).toBe('$ ls\nfile\n');
    expect(m.find('.cut')?.textContent).toBe(SHOWING_LAST);
    m.find<HTMLButtonElement>('.save')!.click();
    await m.settle();
    expect(sent('TerminalSaveTranscript')).toEqual([{ run_id: RUN, session_id: A }]);
    expect(m.find('.save-note')?.textContent).toBe('Saved.');
  });

  it('shows an error object’s message as it is', async () => {
    m = await mount('tess-run-transcripts', (t) => {
      t.auto = () => ({ error: { code: 'FailedPrecondition', message: 'Sign in to view Task transcripts.' } });
    }, { 'run-id': RUN });
    await m.settle();
    expect(m.find('.error')?.textContent).toBe('Sign in to view Task transcripts.');
  });
});
