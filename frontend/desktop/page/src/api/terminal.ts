// The terminal runner as the Terminal screen and the run components see it: the error object
// every terminal answer may be instead of its value, the sentences for the reasons an activity
// gives no output, and the colours of a screen's style runs.

import type { TerminalErrorResult, TerminalScreen } from './contract.gen';

export type {
  TerminalActivity,
  TerminalLocalStatus,
  TerminalRunTranscripts,
  TerminalScreen,
  TerminalScreenStyle,
  TerminalSourceRecord,
  TerminalTranscriptSession,
  TerminalTranscriptText,
} from './contract.gen';

export type TerminalAnswer<T> = T | TerminalErrorResult;

// A source of the account as "list" gives it; the revision is a decimal text.
export interface ListedTerminalSource {
  id?: string;
  device_id?: string;
  instance_id?: string;
  grant_id?: string;
  state?: string;
  allow_scheduled?: boolean;
  allow_observation?: boolean;
  revision?: string;
  label?: string;
}

export interface TerminalRevocation {
  local_stopped: boolean;
  backend_revocation: string;
  local_authorization_cleared: boolean;
  source_id?: string;
}

export function isTerminalError(value: unknown): value is TerminalErrorResult {
  return (
    !!value &&
    typeof value === 'object' &&
    'error' in value &&
    !!(value as TerminalErrorResult).error &&
    typeof (value as TerminalErrorResult).error === 'object'
  );
}

// The message of an error object, as it is; '' for a value.
export function terminalErrorMessage(value: unknown): string {
  return isTerminalError(value) ? value.error.message : '';
}

export const REASON_SENTENCES: Record<string, string> = {
  accepted_binding_unavailable: 'The step has not started on this computer yet.',
  receipt_unavailable: 'The step has not started on this computer yet.',
  session_not_recorded: 'The step has not started a session on this computer yet.',
  private_process: 'This session is private until its process exits.',
  history_unavailable: 'The output of this session is no longer kept on this computer.',
};

export function reasonSentence(reason: string | undefined): string {
  if (!reason) return '';
  return REASON_SENTENCES[reason] ?? 'The output of this step is not available.';
}

export const CLEANUP_WARNING =
  'Terminal sessions on this computer may still be running. Restart Tessaron to end them.';

// The 16 colours of the terminal's palette (xterm's defaults).
const PALETTE16 = [
  '#000000', '#cd0000', '#00cd00', '#cdcd00', '#0000ee', '#cd00cd', '#00cdcd', '#e5e5e5',
  '#7f7f7f', '#ff0000', '#00ff00', '#ffff00', '#5c5cff', '#ff00ff', '#00ffff', '#ffffff',
];

function hex(n: number): string {
  return n.toString(16).padStart(2, '0');
}

// A colour of a style run as CSS: 0 is the default (''), else bits 24-25 give the mode (1: the
// 16 colours, 2: the 256, 3: RGB) and the low 24 bits the value.
export function terminalColour(value: number | undefined): string {
  if (!value) return '';
  const mode = (value >>> 24) & 3;
  const v = value & 0xffffff;
  if (mode === 3) return `#${hex((v >> 16) & 255)}${hex((v >> 8) & 255)}${hex(v & 255)}`;
  if (mode === 1 || (mode === 2 && v < 16)) return PALETTE16[v & 15];
  if (mode === 2 && v < 232) {
    const levels = [0, 95, 135, 175, 215, 255];
    const i = v - 16;
    return `#${hex(levels[Math.floor(i / 36)])}${hex(levels[Math.floor(i / 6) % 6])}${hex(levels[i % 6])}`;
  }
  if (mode === 2) {
    const g = 8 + (v - 232) * 10;
    return `#${hex(g)}${hex(g)}${hex(g)}`;
  }
  return '';
}

// One piece of a screen row with its style.
export interface ScreenPiece {
  text: string;
  bold: boolean;
  dim: boolean;
  underline: boolean;
  inverse: boolean;
  foreground: string;
  background: string;
  cursor: boolean;
}

// A row's characters (a wide one counts one code point here) cut by the style runs and the
// cursor.
export function screenRow(screen: TerminalScreen, row: number): ScreenPiece[] {
  const chars = Array.from(screen.lines[row] ?? '');
  const width = Math.max(chars.length, screen.columns);
  while (chars.length < width) chars.push(' ');
  const cursorHere = screen.cursor_visible && screen.cursor_row === row;
  const styles = (screen.styles ?? []).filter((s) => s.row === row);
  const pieces: ScreenPiece[] = [];
  const plain = (text: string, cursor = false): ScreenPiece => ({
    text, bold: false, dim: false, underline: false, inverse: false, foreground: '', background: '', cursor,
  });
  for (let col = 0; col < chars.length; col++) {
    const style = styles.find((s) => col >= s.column && col < s.column + s.width);
    const piece: ScreenPiece = style
      ? {
          text: chars[col],
          bold: !!style.bold,
          dim: !!style.dim,
          underline: !!style.underline,
          inverse: !!style.inverse,
          foreground: terminalColour(style.foreground),
          background: terminalColour(style.background),
          cursor: cursorHere && col === screen.cursor_column,
        }
      : plain(chars[col], cursorHere && col === screen.cursor_column);
    const last = pieces[pieces.length - 1];
    if (
      last &&
      !last.cursor &&
      !piece.cursor &&
      last.bold === piece.bold &&
      last.dim === piece.dim &&
      last.underline === piece.underline &&
      last.inverse === piece.inverse &&
      last.foreground === piece.foreground &&
      last.background === piece.background
    ) {
      last.text += piece.text;
    } else {
      pieces.push(piece);
    }
  }
  // Trailing unstyled blanks add nothing.
  const tail = pieces[pieces.length - 1];
  if (tail && !tail.cursor && !tail.background && !tail.inverse) tail.text = tail.text.replace(/ +$/, '');
  return pieces;
}

export function formatBytes(n: number): string {
  if (n < 1024) return `${n} B`;
  if (n < 1024 * 1024) return `${(n / 1024).toFixed(1)} KiB`;
  return `${(n / (1024 * 1024)).toFixed(1)} MiB`;
}

