import { afterEach, describe, expect, it } from 'vitest';

import type { ToolCandidate, ToolRadarSnapshot } from '../api/toolRadarStore';
import { EMPTY_RADAR } from './tool-radar';
import { mount, type Mounted } from './testMount';

let m: Mounted<HTMLElementTagNameMap['tess-tool-radar']>;
afterEach(() => m?.unmount());

const at = '2026-12-29T10:00:00Z';
function tool(id: string, name: string, over: Partial<ToolCandidate> = {}): ToolCandidate {
  return {
    tool_id: id, display_name: name, category: 'engineering', confidence: 0.56,
    evidence_summary: 'mentioned in 2 meetings · mentioned in 3 chats',
    signals: [
      { kind: 'meeting_mention', count: 2, detail: 'mentioned in 2 meetings' },
      { kind: 'chat_mention', count: 3, detail: 'mentioned in 3 chats' },
    ],
    already_connected: false, status: 'candidate', first_seen_at: at, last_seen_at: at, ...over,
  };
}
const radar = (...candidates: ToolCandidate[]): ToolRadarSnapshot => ({
  allow_browser_domain_radar: false, candidates, updated_at: at,
});

async function card(first: ToolRadarSnapshot) {
  m = await mount('tess-tool-radar');
  m.t.last('GetToolRadarSnapshot').resolve(first);
  await m.settle();
}

describe('tess-tool-radar', () => {
  it('shows the empty state in its exact words', async () => {
    await card(radar());
    expect(m.t.last('GetToolRadarSnapshot').args).toEqual([false]);
    expect(m.find('.empty-text')?.textContent).toBe(EMPTY_RADAR);
    expect(EMPTY_RADAR).toBe('No tools spotted yet. Tessaron looks at your meetings, mail, chats and granted folders.');
  });

  it('lists the offers in order with their confidence and evidence, connected tools below', async () => {
    await card(radar(tool('github', 'GitHub'), tool('gong', 'Gong', { category: 'meetings' }),
      tool('slack', 'Slack', { already_connected: true, status: 'connected', confidence: 0.95, signals: [],
        evidence_summary: 'Connected in Tessaron' })));
    const offered = [...m.el.shadowRoot!.querySelectorAll('.offered > li')].map((li) => li.getAttribute('data-tool'));
    expect(offered).toEqual(['github', 'gong']);
    const gh = m.find('[data-tool="github"]')!;
    expect(gh.querySelector('[role=meter]')?.getAttribute('aria-valuenow')).toBe('56');
    expect(gh.querySelector('.confidence')?.textContent).toContain('56%');
    expect([...gh.querySelectorAll('.evidence li')].map((l) => l.textContent)).toEqual([
      'mentioned in 2 meetings', 'mentioned in 3 chats']);
    expect([...gh.querySelectorAll('.actions button')].map((b) => b.textContent)).toEqual([
      'Connect', 'Snooze for a week', 'Ignore', 'Never ask']);
    const slack = m.find('.connected [data-tool="slack"]')!;
    expect(slack.querySelector('.state')?.textContent).toBe('Connected');
    expect(slack.querySelector('.actions')).toBeNull();
  });

  it('acts on a tool, follows the events and shows hidden tools with their state', async () => {
    await card(radar(tool('github', 'GitHub'), tool('gong', 'Gong')));
    m.find<HTMLButtonElement>('[data-tool="github"] .snooze')!.click();
    expect(m.t.last('SetToolRadarAction').args).toEqual(['github', 'snooze']);
    m.t.last('SetToolRadarAction').resolve(radar(tool('gong', 'Gong')));
    await m.settle();
    expect(m.find('[data-tool="github"]')).toBeNull();

    m.t.emit('toolradar:updated', radar());
    await m.settle();
    expect(m.find('.empty-text')).not.toBeNull();

    const sw = m.find<HTMLInputElement>('.show-hidden input')!;
    sw.checked = true;
    sw.dispatchEvent(new Event('change'));
    expect(m.t.last('GetToolRadarSnapshot').args).toEqual([true]);
    m.t.last('GetToolRadarSnapshot').resolve(radar(tool('gong', 'Gong'),
      tool('github', 'GitHub', { status: 'snoozed', snoozed_until: '2027-01-05T10:00:00Z' })));
    await m.settle();
    expect(m.find('[data-tool="github"] .hidden-state')?.textContent).toBe('Snoozed');
  });
});
