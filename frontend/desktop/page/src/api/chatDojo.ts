// What the Pilot quality screen shows of the chat dojo: the composite score taken apart into its
// five weighted parts, the policy's limits in words, and the plain sentences for the dojo's
// refusals.

import { errorText } from './bridge';
import type { ChatDojoPolicy, ChatDojoScorecard } from './contract.gen';

export type {
  ChatDojoPolicy,
  ChatDojoScorecard,
  DistilledActionPlaybook,
  DistilledFailureSignature,
  DistilledReport,
  DistilledWorkflowPattern,
  DraftEditSummary,
} from './contract.gen';

export interface ScorePart {
  label: string;
  weight: number; // points of the 100 the part can give
  value: number; // 0 to 1
  points: number; // weight × value, two decimals
}

// The program's weights and credits: approval reads 0.75 with no task decided, latency earns
// full credit up to 1.5 s and none from 15 s, five graduations give the whole graduation part.
export function scoreParts(s: ChatDojoScorecard): ScorePart[] {
  const latency = s.total_turns === 0 || s.median_latency_ms <= 1500
    ? 1
    : Math.max(0, 1 - (s.median_latency_ms - 1500) / 13500);
  const parts: Array<[string, number, number]> = [
    ['Resolved on the first pass', 35, s.first_pass_resolution_rate],
    ['Grounded answers', 25, s.grounded_honesty_rate],
    ['Approved tasks', 20, s.approval_samples > 0 ? s.approval_rate : 0.75],
    ['Speed', 10, latency],
    ['Proactive results kept', 10, Math.min(1, s.proactive_graduations / 5)],
  ];
  return parts.map(([label, weight, value]) => ({
    label,
    weight,
    value,
    points: Math.round(weight * value * 100) / 100,
  }));
}

export function nothingRecorded(s: ChatDojoScorecard): boolean {
  return s.total_turns === 0 && s.total_stream_events === 0;
}

// A share as a whole percentage ("67%"); the program rounds shares to four decimals.
export function percent(rate: number): string {
  return `${Math.round(rate * 100)}%`;
}

export interface PolicyRow {
  label: string;
  value: string;
}

// The limits the pilot runs under; a limit the policy does not set reads as the default.
export function policyRows(p: ChatDojoPolicy): PolicyRow[] {
  return [
    { label: 'Policy', value: `${p.policy_id}@${p.version}` },
    { label: 'Tool rounds', value: p.max_tool_rounds ? String(p.max_tool_rounds) : 'Default' },
    { label: 'History', value: p.max_history_turns ? `${p.max_history_turns} turns` : 'Default' },
    { label: 'Temperature', value: p.temperature === undefined ? 'Default' : String(p.temperature) },
    { label: 'Disabled tools', value: p.disabled_tools?.length ? p.disabled_tools.join(', ') : 'None' },
  ];
}

// The program's refusals begin with a fixed sentinel, often followed by the cause.
const sentences: Array<[string, string]> = [
  ['chatdojo: trace directory not configured',
    'Tracing is off, so there is no trace folder. Name a folder to export the report into.'],
  ['chatdojo: parse policy json', 'That is not a policy Tessaron can read. Check the JSON: keys, quotes, commas and value types.'],
  ['chatdojo: policy_id is required', 'The policy needs a "policy_id".'],
  ['chatdojo: version is required', 'The policy needs a "version".'],
  ['chatdojo: max_tool_rounds must be between', 'Tool rounds must be a whole number from 1 to 12.'],
  ['chatdojo: max_history_turns must be between', 'History must be a whole number of turns from 2 to 30.'],
  ['chatdojo: temperature must be between', 'Temperature must be between 0 and 1.'],
  ['chatdojo: prompt sections exceed', 'The prompt header and overlay may each hold at most 8 KiB.'],
  ['chatdojo: stop_doing raw bytes', 'The stop-doing list is too long.'],
];

// A refusal in words; a failure of the file system (the export) keeps its own text.
export function chatDojoSentence(err: unknown): string {
  const text = errorText(err);
  for (const [sentinel, sentence] of sentences) {
    if (text.startsWith(sentinel) || text.includes(`: ${sentinel}`)) return sentence;
  }
  if (/permission denied/i.test(text)) return `Tessaron may not write there (${text}). Choose another folder.`;
  const rest = text.replace(/^chatdojo: /, '');
  if (rest === '') return 'The chat dojo did not answer.';
  return rest.charAt(0).toUpperCase() + rest.slice(1) + (/[.!?]$/.test(rest) ? '' : '.');
}
