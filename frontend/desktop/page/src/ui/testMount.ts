// Component tests: a screen mounted in the page's DOM under a services provider, as main.ts
// provides them, over a scripted program side.

import { ContextProvider } from '@lit/context';
import type { LitElement } from 'lit';

import { connectProgram, servicesContext, type Program } from '../api/services';
import { flush, ScriptedTransport } from '../api/testTransport';
import { defineElements } from './elements';

export interface Mounted<E extends LitElement> {
  el: E;
  t: ScriptedTransport;
  program: Program;
  // Lets every answered call, event and render finish.
  settle(): Promise<void>;
  // The element's visible text (its shadow tree, nested screens included), spaces collapsed.
  text(): string;
  // The first element matching selector in the element's shadow tree or a nested screen's.
  find<T extends Element = HTMLElement>(selector: string): T | null;
  unmount(): void;
}

function deepText(node: Node): string {
  if (node instanceof HTMLStyleElement) return '';
  let out = '';
  if (node instanceof Element && node.shadowRoot) out += deepText(node.shadowRoot);
  if (node.nodeType === Node.TEXT_NODE) out += node.textContent ?? '';
  for (const child of Array.from(node.childNodes)) out += deepText(child);
  return out;
}

function deepFind(root: ParentNode, selector: string): Element | null {
  const direct = root.querySelector(selector);
  if (direct) return direct;
  for (const el of Array.from(root.querySelectorAll('*'))) {
    if (el.shadowRoot) {
      const found = deepFind(el.shadowRoot, selector);
      if (found) return found;
    }
  }
  return null;
}

// The program is started, so the auth store reads the state at once: answer GetAuthState (or
// set t.auto) before settling.
export async function mount<K extends keyof HTMLElementTagNameMap>(
  tag: K,
  setup: (t: ScriptedTransport) => void = () => {},
  attributes: Record<string, string> = {},
): Promise<Mounted<HTMLElementTagNameMap[K] & LitElement>> {
  defineElements();
  const t = new ScriptedTransport();
  setup(t);
  const program = connectProgram(t);
  const host = document.createElement('div');
  new ContextProvider(host, { context: servicesContext, initialValue: program.services });
  document.body.append(host);
  const stop = program.start();
  const el = document.createElement(tag) as HTMLElementTagNameMap[K] & LitElement;
  for (const [name, value] of Object.entries(attributes)) el.setAttribute(name, value);
  host.append(el);
  const settle = async () => {
    for (let i = 0; i < 3; i++) {
      await flush();
      await el.updateComplete;
    }
  };
  await settle();
  const root = () => el.shadowRoot ?? el;
  return {
    el,
    t,
    program,
    settle,
    text: () => deepText(root()).replace(/\s+/g, ' ').trim(),
    find: <T extends Element>(selector: string) => deepFind(root(), selector) as T | null,
    unmount: () => {
      stop();
      host.remove();
    },
  };
}
