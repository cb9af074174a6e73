import { render } from 'lit';
import { describe, expect, it } from 'vitest';

import { issueMarkdown } from './issue-markdown';

function shown(text: string): HTMLElement {
  const box = document.createElement('div');
  render(issueMarkdown(text), box);
  return box;
}

// The element structure with its text (angle brackets of text written as entities), lit's
// comment markers left out.
function shape(node: Node): string {
  if (node.nodeType === Node.TEXT_NODE) return (node.textContent ?? '').replace(/</g, '&lt;').replace(/>/g, '&gt;');
  if (!(node instanceof Element)) return '';
  const inner = Array.from(node.childNodes).map(shape).join('');
  return `<${node.tagName.toLowerCase()}>${inner}</${node.tagName.toLowerCase()}>`;
}

describe('issueMarkdown', () => {
  it.each([
    ['stars inside code stay stars', 'run `a**b**` now', '<p>run <code>a**b**</code> now</p>'],
    ['snake_case is no emphasis', 'set max_line_len', '<p>set max_line_len</p>'],
    ['italics inside bold', '**very *bold* text**', '<p><strong>very <em>bold</em> text</strong></p>'],
    ['a numbered list', '1. one\n2) two', '<ol><li>one</li><li>two</li></ol>'],
    ['a wrapped item', '- first\n  goes on', '<ul><li>first goes on</li></ul>'],
    ['a done task', '- [x] shipped', '<ul><li><span>☑</span> shipped</li></ul>'],
    ['a quote of two lines', '> said\n> twice', '<blockquote>said<br></br>twice</blockquote>'],
    ['a fenced block as written', '```\n<b>**x**</b>\n```', '<pre><code>&lt;b&gt;**x**&lt;/b&gt;</code></pre>'],
    ['a deep heading', '### Notes ###', '<h6>Notes</h6>'],
  ])('%s', (_, text, html) => {
    const box = shown(text);
    expect(Array.from(box.childNodes).map(shape).join('')).toBe(html);
  });

  it('never turns the text into markup', () => {
    const box = shown('<img src=x onerror="alert(1)">\n\n```\n<script>alert(2)</script>\n```\n[x](javascript:alert%283%29)');
    expect(box.querySelector('img, script, a')).toBeNull();
    expect(box.textContent).toContain('<img src=x onerror="alert(1)">');
    expect(box.textContent).toContain('<script>alert(2)</script>');
    expect(box.querySelector('.link')?.getAttribute('title')).toBe('javascript:alert%283%29');
  });
});
