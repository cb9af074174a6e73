import { afterEach, describe, expect, it, vi } from 'vitest';

import { terminalColour, type TerminalActivity, type TerminalScreen } from '../api/terminal';
import { LOOK_AGAIN_MS, WAIT_MS } from './run-terminal-panel';
import { mount, type Mounted } from './testMount';

let m: Mounted<HTMLElementTagNameMap['tess-run-terminal-panel']>;
afterEach(() => {
  m?.unmount();
  vi.useRealTimers();
});

const RUN = '0b5e4b2a-6f0e-4c1e-9d38-0d3f1c2b7a10';

const screen = (over: Partial<TerminalScreen> = {}): TerminalScreen => ({
  session_id: 's', columns: 12, rows: 2, lines: ['hello red', '$'],
  styles: [{ row: 0, column: 6, width: 3, foreground: (1 << 24) | 1, bold: true }],
  cursor_column: 1, cursor_row: 1, cursor_visible: true, alternate_screen: false,
  application_cursor_keys: false, sequence: 3, raw_cursor: 20, available: true, pending: false,
  truncated: false, output_incomplete: false, protocol_incomplete: false,
  emulator: 'xterm.js:6.0.0', width_rules: 'unicode15-graphemes:0.4.0', untrusted: true, ...over,
});

const activity = (over: Partial<TerminalActivity> = {}): TerminalActivity => ({
  run_id: RUN, step_id: 's1', available: true, output_unavailable: false, untrusted: true,
  bytes: [104], truncated: false, more: false, next_cursor: 20, earliest_cursor: 0,
  session: { id: 's', operation_id: 'o', pid: 7, state: 'running', exit_code: null, created_at: 't',
    exited_at: null, observation_blocked: false, output_incomplete: false },
  screen: screen(), ...over,
});

function activityCalls() {
  return m.t.sent.filter(([n]) => n === 'TerminalTaskActivity').map(([, a]) => a[0] as Record<string, unknown>);
}

async function answer(value: unknown) {
  m.t.last('TerminalTaskActivity').resolve(value);
  m.t.calls.splice(m.t.calls.indexOf(m.t.last('TerminalTaskActivity')), 1);
  await m.settle();
}

describe('tess-run-terminal-panel', () => {
  it('draws the screen with its colours and cursor and keeps reading from the next cursor', async () => {
    m = await mount('tess-run-terminal-panel', () => {}, { 'run-id': RUN, 'step-id': 's1' });
    expect(activityCalls()).toEqual([{ run_id: RUN, step_id: 's1', cursor: 0, wait_ms: WAIT_MS }]);
    await answer(activity());
    const red = [...m.el.shadowRoot!.querySelectorAll<HTMLSpanElement>('.row span')].find((s) => s.textContent === 'red')!;
    expect(red.classList.contains('bold')).toBe(true);
    expect(red.getAttribute('style')).toContain('color:#cd0000');
    expect(m.find('.cursor')).not.toBeNull();
    expect(m.find('.status')?.textContent).toBe('Running');
    expect(activityCalls()[1]).toEqual({ run_id: RUN, step_id: 's1', cursor: 20, wait_ms: WAIT_MS });
    await answer(activity({
      available: true, next_cursor: 25,
      session: { ...activity().session!, state: 'exited', exit_code: 0, output_incomplete: true },
    }));
    expect(m.find('.status')?.textContent).toBe('Exited · exit code 0 · output incomplete');
    expect(activityCalls()).toHaveLength(2);
  });

  it('says why a step shows nothing and looks again', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    m = await mount('tess-run-terminal-panel', () => {}, { 'run-id': RUN, 'step-id': 's1' });
    await answer({ run_id: RUN, step_id: 's1', available: false, output_unavailable: true, untrusted: true, reason: 'accepted_binding_unavailable' });
    expect(m.find('.reason')?.textContent).toBe('The step has not started on this computer yet.');
    vi.advanceTimersByTime(LOOK_AGAIN_MS);
    await m.settle();
    expect(activityCalls()).toHaveLength(2);
    await answer({ run_id: RUN, step_id: 's1', available: false, output_unavailable: true, untrusted: true, reason: 'private_process' });
    expect(m.find('.reason')?.textContent).toBe('This session is private until its process exits.');
    vi.advanceTimersByTime(LOOK_AGAIN_MS);
    await m.settle();
    await answer({ error: { code: 'PermissionDenied', message: 'Terminal access is not allowed.' } });
    expect(m.find('.error')?.textContent).toBe('Terminal access is not allowed.');
  });
});

describe('terminalColour', () => {
  it('reads the three modes', () => {
    expect(terminalColour(0)).toBe('');
    expect(terminalColour((1 << 24) | 9)).toBe('#ff0000');
    expect(terminalColour((2 << 24) | 196)).toBe('#ff0000');
    expect(terminalColour((2 << 24) | 232)).toBe('#080808');
    expect(terminalColour((3 << 24) | 0x12ab34)).toBe('#12ab34');
  });
});
