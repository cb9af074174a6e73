// What the Pilot page knows of the assistant: the live progress of a turn from
// "assistant:stream" (steps, reasoning and the streaming answer), answers as Markdown made safe,
// the action card an answer can offer, the work page and ids of each message, and the follower
// of the stream events that screens subscribe through.

import { sentenceOf, type Transport } from './bridge';
import { onEvent } from './api';

// The labels the pilot's local tool loops show while a tool runs; a streamed text equal to one
// is a step, not answer text.
export const TOOL_LABELS: readonly string[] = [
  'Updating workflow rules and open slots…',
  'Preparing browser action for your confirmation in chat…',
  'Saving outbound draft to your Inbox for approval…',
  'Reading spreadsheet numbers locally…',
  'Running local terminal command…',
  'Inspecting local repository source files…',
  'Searching your local work files…',
  'Opening verified source receipt…',
  'Checking your connected browser tab…',
  'Checking chronological activity timeline…',
  'Reviewing your synced meetings and work emails…',
  'Drafting GitHub tickets from your meetings for in-chat approval…',
  'Updating your live dashboard…',
  'Searching your workspace history and archive…',
  'Executing your confirmed action…',
  'Working on your request…',
];

export const PILOT_PAGE = 'work/pilot';

export const EXAMPLE_QUESTIONS: readonly string[] = [
  'Which files did I change this week, and what is in them?',
  'Summarise the totals in my latest sales spreadsheet.',
  'What did we decide in my last meeting, and what are my action items?',
];

export type StepState = 'running' | 'done' | 'failed';
export interface LiveStep {
  id: string;
  label: string;
  state: StepState;
}
export interface LiveTurn {
  steps: LiveStep[];
  thinking: string;
  text: string;
}

export function emptyLive(): LiveTurn {
  return { steps: [], thinking: '', text: '' };
}

function str(v: unknown): string {
  return typeof v === 'string' ? v : '';
}

// The turn's state after one event: the backend road sends the whole state (steps, thinking,
// text); the local road sends a text that is a step label or the answer so far. Thinking only
// grows, whatever an event carries.
export function applyStream(live: LiveTurn, payload: unknown): LiveTurn {
  if (payload === null || typeof payload !== 'object') return live;
  const p = payload as Record<string, unknown>;
  const text = str(p.text);
  let steps = live.steps;
  if (Array.isArray(p.steps)) {
    steps = p.steps
      .filter((s): s is Record<string, unknown> => s !== null && typeof s === 'object')
      .map((s) => ({
        id: str(s.id),
        label: str(s.label) || str(s.name),
        state: (['running', 'done', 'failed'].includes(str(s.state)) ? str(s.state) : 'running') as StepState,
      }));
  }
  const thinking = str(p.thinking).length >= live.thinking.length ? str(p.thinking) : live.thinking;
  if (!Array.isArray(p.steps) && TOOL_LABELS.includes(text.trim())) {
    // A local tool step: the earlier ones are done.
    const label = text.trim();
    const done = live.steps.map((s) => ({ ...s, state: 'done' as StepState }));
    const known = done.some((s) => s.label === label);
    return {
      steps: known ? done.map((s) => (s.label === label ? { ...s, state: 'running' } : s)) : [...done, { id: label, label, state: 'running' }],
      thinking,
      text: live.text,
    };
  }
  return { steps, thinking, text };
}

// A fresh id for a conversation or a message (UUID version 4).
export function newId(): string {
  if (typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  const b = new Uint8Array(16);
  crypto.getRandomValues(b);
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const h = Array.from(b, (x) => x.toString(16).padStart(2, '0')).join('');
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}

// The sentence of a failed operation: a status error's message without the status prefix.
// The program's sentence when local mode has no model to answer through; Settings is where to
// give it one.
const LOCAL_MODEL_NEEDED = 'Local mode answers through a model of your own';
export function needsLocalModel(sentence: string): boolean {
  return sentence.startsWith(LOCAL_MODEL_NEEDED);
}

export function assistantSentence(err: unknown): string {
  return sentenceOf(err);
}

function escapeHtml(s: string): string {
  return s.replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]!);
}

// Inline Markdown over already escaped text: code, bold, italics and links. A link is shown as
// its text with the address in its title, never as something the window would follow.
function inline(escaped: string): string {
  return escaped
    .replace(/`([^`]+)`/g, '<code>$1</code>')
    .replace(/\*\*([^*]+)\*\*/g, '<strong>$1</strong>')
    .replace(/(^|[^*])\*([^*\s][^*]*)\*/g, '$1<em>$2</em>')
    .replace(/\[([^\]]+)\]\(([^)\s]+)\)/g, '<span class="link" title="$2">$1</span>');
}

// The answer as HTML: everything the model wrote is escaped first, so only the markup made here
// (paragraphs, headings, lists, code) is HTML.
export function renderMarkdown(text: string): string {
  const out: string[] = [];
  const lines = text.replace(/\r\n?/g, '\n').split('\n');
  let list: 'ul' | 'ol' | '' = '';
  let para: string[] = [];
  const endPara = () => {
    if (para.length) out.push(`<p>${inline(para.join(' '))}</p>`);
    para = [];
  };
  const endList = () => {
    if (list) out.push(`</${list}>`);
    list = '';
  };
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i];
    if (line.trim().startsWith('```')) {
      endPara();
      endList();
      const code: string[] = [];
      for (i++; i < lines.length && !lines[i].trim().startsWith('```'); i++) code.push(lines[i]);
      out.push(`<pre><code>${escapeHtml(code.join('\n'))}</code></pre>`);
      continue;
    }
    const esc = escapeHtml(line);
    const heading = /^(#{1,4})\s+(.*)$/.exec(esc);
    const bullet = /^\s*[-*]\s+(.*)$/.exec(esc);
    const numbered = /^\s*\d+[.)]\s+(.*)$/.exec(esc);
    if (heading) {
      endPara();
      endList();
      const level = Math.min(heading[1].length + 2, 6);
      out.push(`<h${level}>${inline(heading[2])}</h${level}>`);
    } else if (bullet || numbered) {
      endPara();
      const kind = bullet ? 'ul' : 'ol';
      if (list !== kind) {
        endList();
        out.push(`<${kind}>`);
        list = kind;
      }
      out.push(`<li>${inline((bullet ?? numbered)![1])}</li>`);
    } else if (esc.trim() === '') {
      endPara();
      endList();
    } else {
      endList();
      para.push(esc.trim());
    }
  }
  endPara();
  endList();
  return out.join('');
}

// The "assistant:stream" events by request id, for the screens that show a turn.
export class AssistantStreams {
  // `dropWork` forgets the page's cached work reads; without it a listener that reads again
  // within the cache's minute would be handed the list from before the change.
  constructor(
    private readonly transport: Transport,
    private readonly dropWork: () => void = () => {},
  ) {}

  // "work:changed": staged actions, tasks or runs changed outside the turn on screen.
  onWorkChanged(listener: () => void): () => void {
    return onEvent(this.transport, 'work:changed', () => {
      this.dropWork();
      listener();
    });
  }

  follow(requestId: string, listener: (payload: unknown) => void): () => void {
    return onEvent(this.transport, 'assistant:stream', (payload) => {
      if (payload && typeof payload === 'object' && (payload as Record<string, unknown>).request_id === requestId) {
        listener(payload);
      }
    });
  }
}
