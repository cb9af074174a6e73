import type { LitElement } from 'lit';
import { afterEach, describe, expect, it } from 'vitest';

import type { OnboardingHostingResponse, OnboardingQuestionResponse } from '../api/contract.gen';
import type { DiscoveryBrief } from '../api/engineStore';
import { noSources, runtimeInfo, signedIn } from '../api/testStates';
import { NO_ANSWER } from './onboarding-view';
import { mount, type Mounted } from './testMount';

let m: Mounted<LitElement>;
afterEach(() => {
  m?.unmount();
  location.hash = '';
});

const noBrief: DiscoveryBrief = {
  run_id: '',
  profile: { role_label: '', summary: '', top_tools: [], recurring_files_count: 0, threads_analyzed: 0, generated_at: '' },
  scan: {
    scan_id: '', roots: [], total_files: 0, spreadsheets: [], clusters: [], suggestions: [],
    cloud_placeholders_skipped: 0, denied_skipped: 0, elapsed_ms: 0, completed_at: '',
  },
  proposals: [], elapsed_ms: 0, ready_at: '',
};

const brief: DiscoveryBrief = {
  ...noBrief, run_id: 'eng_1',
  profile: { ...noBrief.profile, role_label: 'Procurement', summary: 'You keep purchase orders moving.' },
  proposals: [{
    id: 'p1', kind: 'recurring_task', title: 'Chase overdue POs', summary: 'Two are overdue.', why_spotted: 'Your tracker says so.',
    cadence: 'weekly', action_prompt: '', receipts: [], score: 1, confidence: 1,
  }],
  tour_personalization: {
    inbox: {
      recipient: 'Ben Ortiz', subject: 'PO-4521', default_draft: 'Hi Ben', shorter_draft: 'Hi', detail_chip: '', detail_draft: 'Hi Ben!',
      is_retrospective: false,
    },
  },
};

interface Program {
  work?: unknown;
  brief?: DiscoveryBrief;
  hosting?: Partial<OnboardingHostingResponse>;
  answer?: OnboardingQuestionResponse;
}

function program(p: Program) {
  return (name: string, args: unknown[]) => {
    switch (name) {
      case 'GetAuthState': return signedIn;
      case 'LoadLocalPreview': return p.work === undefined ? {} : { work: JSON.stringify(p.work) };
      case 'LocalFSGetDiscoveryBrief': return p.brief ?? noBrief;
      case 'LocalFSGetSiteSyncStatus': return [];
      case 'SaveOnboardingHosting': {
        const r = args[0] as { hosting_choice: string };
        return { hosting_choice: r.hosting_choice, persisted: true, hipaa_baa_available: false, ...p.hosting };
      }
      case 'AskOnboardingQuestion': return p.answer;
      case 'GetRuntimeInfo': return runtimeInfo;
      case 'GetIngestFreshness': return noSources;
      case 'RecordOnboardingTelemetry':
      case 'SaveLocalPreview': return null;
      default: return undefined;
    }
  };
}

async function flow(p: Program = {}) {
  m = await mount('tess-onboarding', (t) => (t.auto = program(p)));
}

const step = () => m.find('#onboarding')?.getAttribute('data-step') ?? null;
const q = (sel: string) => m.find(sel)?.textContent?.replace(/\s+/g, ' ').trim() ?? null;

async function click(sel: string) {
  m.find<HTMLElement>(sel)!.click();
  await m.settle();
}

async function type(sel: string, value: string) {
  const box = m.find<HTMLInputElement>(sel)!;
  box.value = value;
  box.dispatchEvent(new Event('input'));
  await m.settle();
}

function telemetry(): Array<Record<string, unknown>> {
  return m.t.sent.filter(([n]) => n === 'RecordOnboardingTelemetry').map(([, a]) => JSON.parse(a[0] as string));
}

function saved(): Record<string, unknown> {
  const saves = m.t.sent.filter(([n, a]) => n === 'SaveLocalPreview' && a[0] === 'work');
  return JSON.parse(saves[saves.length - 1][1][1] as string);
}

describe('tess-onboarding', () => {
  it('shows at the first sign-in and goes on with Continue, back with Back and past with Skip, each step recorded', async () => {
    await flow({ work: { kept: 1 } });
    expect(step()).toBe('your_week');
    expect(q('h2')).toBe('What would you like help with?');
    expect(q('.kicker')).toBe('Set up Tessaron · Step 1 of 8');
    expect(m.find<HTMLButtonElement>('[data-testid=onboarding-back]')!.disabled).toBe(true);
    await type('#onboarding-goal', 'Chasing invoices');
    await click('[data-testid=onboarding-next]');
    expect(step()).toBe('privacy_hosting');
    expect(m.program.services.engine.draftGoal).toBe('Chasing invoices');
    expect(saved()).toEqual({
      kept: 1,
      onboarding: { step: 'privacy_hosting', finished: false, goal: 'Chasing invoices', hosting_choice: '', cloud_interest: '', hosting_saved: '' },
    });
    await click('[data-testid=onboarding-back]');
    expect(step()).toBe('your_week');
    await click('[data-testid=goal-suggestion]');
    await click('[data-testid=onboarding-next]');
    await click('[data-testid=onboarding-skip]');
    expect(step()).toBe('connect_files');
    expect(m.find('tess-folders')).not.toBeNull();
    const events = telemetry();
    expect(events.map((e) => [e.step, e.input_mode])).toEqual([
      ['your_week', 'typed_custom'], ['your_week', 'enter_prefill'], ['privacy_hosting', 'action'],
    ]);
    expect(events[0]).toMatchObject({ hosting_choice: '', cloud_interest: '', personalization_mode: 'practice_example', role_mode: 'admin' });
    expect(events[0].session_hash).toMatch(/^[0-9a-f]{64}$/);
    expect(new Set(events.map((e) => e.session_hash)).size).toBe(1);
    expect(events.every((e) => typeof e.duration_ms === 'number' && e.duration_ms >= 0)).toBe(true);
    await click('[data-testid=onboarding-later]');
    expect(m.find('#onboarding')).toBeNull();
  });

  it('resumes at the saved step, finishes at the last one, and is not shown once finished', async () => {
    await flow({ work: { onboarding: { step: 'connect_meetings', finished: false } } });
    expect(step()).toBe('connect_meetings');
    expect(m.find('tess-site-sync')?.getAttribute('kind')).toBe('meeting');
    await click('[data-testid=onboarding-back]');
    expect(step()).toBe('connect_email');
    m.unmount();

    await flow({ work: { onboarding: { step: 'complete', finished: false, goal: 'Chasing invoices' } } });
    expect(q('.summary')).toContain('Help with: Chasing invoices');
    await click('[data-testid=onboarding-finish]');
    expect(m.find('#onboarding')).toBeNull();
    expect(saved()).toMatchObject({ onboarding: { step: 'complete', finished: true } });
    expect(telemetry().map((e) => e.step)).toEqual(['complete']);
    m.unmount();

    await flow({ work: { onboarding: { step: 'complete', finished: true } } });
    expect(m.find('#onboarding')).toBeNull();
  });

  it('is brought back from Settings, from the first step once finished', async () => {
    location.hash = '#settings';
    m = await mount('tess-app', (t) => (t.auto = program({ work: { onboarding: { step: 'complete', finished: true } } })));
    expect(q('tess-onboarding-resume .resume-line')).toBe('Setup is finished.');
    await click('[data-testid=resume-onboarding]');
    expect(location.hash).toBe('#home');
    window.dispatchEvent(new HashChangeEvent('hashchange'));
    await m.settle();
    expect(step()).toBe('your_week');
    expect(saved()).toMatchObject({ onboarding: { step: 'your_week', finished: false } });
  });

  it.each([
    ['byoc_aws', { persisted: false, byoc_quick_create_url: 'https://console.aws.example/quickcreate', it_handoff_note: 'Tessaron BYOC AWS handoff (Acme): Deploy.' },
      'Saved on this computer only'],
    ['tessaron_aws', { persisted: true, revision: 3 }, 'Saved'],
  ] as const)('saves the hosting choice %s and says where it was kept', async (choice, hosting, words) => {
    await flow({ work: { onboarding: { step: 'privacy_hosting' } }, hosting });
    await click(`input[name=hosting][value=${choice}]`);
    if (choice === 'byoc_aws') {
      const select = m.find<HTMLSelectElement>('#onboarding-cloud-interest')!;
      select.value = 'gcp';
      select.dispatchEvent(new Event('change'));
      await m.settle();
    }
    await click('[data-testid=hosting-save]');
    const request = m.t.sent.find(([n]) => n === 'SaveOnboardingHosting')![1][0];
    expect(request).toEqual(choice === 'byoc_aws'
      ? { hosting_choice: 'byoc_aws', cloud_interest: 'gcp', company_name: 'Acme' }
      : { hosting_choice: 'tessaron_aws', company_name: 'Acme' });
    expect(q('[data-testid=hosting-saved]')).toBe(words);
    if (choice === 'byoc_aws') {
      expect(q('[data-testid=byoc-url]')).toBe('https://console.aws.example/quickcreate');
      expect(m.find('[data-testid=byoc-open]')?.getAttribute('href')).toBe('https://console.aws.example/quickcreate');
      expect(q('[data-testid=byoc-note]')).toBe('Tessaron BYOC AWS handoff (Acme): Deploy.');
      expect(m.find('[data-testid=byoc-copy-note]')).not.toBeNull();
    } else {
      expect(m.find('[data-testid=byoc-url]')).toBeNull();
    }
    await click('[data-testid=onboarding-next]');
    expect(telemetry()[0]).toMatchObject({ step: 'privacy_hosting', hosting_choice: choice, cloud_interest: choice === 'byoc_aws' ? 'gcp' : '' });
  });

  it('counts the question in bytes up to 600 and shows the answer, or that answers are not available', async () => {
    await flow({ work: { onboarding: { step: 'connect_files' } }, answer: { answer: '', grounded: true, source: 'local_fallback' } });
    await click('[data-testid=ask-open]');
    await type('#onboarding-question', 'é'.repeat(300));
    expect(q('[data-testid=ask-count]')).toBe('600 / 600 bytes');
    expect(m.find<HTMLButtonElement>('[data-testid=ask-submit]')!.disabled).toBe(false);
    await type('#onboarding-question', `${'é'.repeat(300)}a`);
    expect(q('[data-testid=ask-count]')).toBe('601 / 600 bytes');
    expect(m.find('[data-testid=ask-count]')?.getAttribute('data-over')).toBe('true');
    expect(m.find<HTMLButtonElement>('[data-testid=ask-submit]')!.disabled).toBe(true);
    await type('#onboarding-question', 'Who can see our files?');
    await click('[data-testid=ask-submit]');
    expect(m.t.sent.find(([n]) => n === 'AskOnboardingQuestion')![1][0]).toEqual({
      question: 'Who can see our files?', step: 'connect_files', role: 'admin', company_name: 'Acme',
    });
    expect(q('[data-testid=ask-answer]')).toBe(NO_ANSWER);
    expect(telemetry().map((e) => [e.step, e.input_mode])).toEqual([['connect_files', 'question']]);
  });

  it('shows the discovery result and the steps of the tour it has samples for', async () => {
    await flow({ work: { onboarding: { step: 'ready_bridge' } }, brief });
    expect(q('[data-testid=bridge-result] h3')).toBe('Procurement');
    expect(q('.kicker')).toBe('Set up Tessaron · Step 7 of 10');
    await click('[data-testid=onboarding-next]');
    expect(step()).toBe('story_ready');
    expect(q('[data-testid=story-proposals]')).toContain('Chase overdue POs');
    await click('[data-testid=onboarding-next]');
    expect(step()).toBe('story_awaiting');
    expect(m.find('[data-testid=tour-inbox]')).not.toBeNull();
    await click('[data-testid=onboarding-next]');
    expect(step()).toBe('complete');
    expect(telemetry().map((e) => e.personalization_mode)).toEqual(['real_personalized', 'real_personalized', 'real_personalized']);
  });
});
