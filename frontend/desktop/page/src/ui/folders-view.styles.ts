// The Folders screen's styles: the granted folders, the scan, the folder tree, the file search
// and the reset.

import { css } from 'lit';

import { localStyles } from './local-styles';
import { onSolid } from './style-tokens';

export const foldersViewStyles = [
  localStyles,
  css`
    .confirm-disconnect {
      grid-column: 1 / -1;
      margin-top: 8px;
      padding: 10px 12px;
      border: 1px solid var(--danger);
      border-radius: 8px;
      background: var(--surface);
    }
    .confirm-disconnect p {
      margin: 0 0 8px;
    }
    .unreadable {
      display: flex;
      gap: 10px;
      align-items: flex-start;
      justify-content: flex-start;
      margin-top: 12px;
    }
    .unreadable .icon svg {
      width: 18px;
      height: 18px;
    }
    .unreadable strong,
    .unreadable .reasons {
      display: block;
    }
    .unreadable summary {
      cursor: pointer;
      color: var(--accent);
      margin-top: 4px;
    }
    .unreadable-files {
      margin: 6px 0 0;
      padding-left: 18px;
      font-size: 12.5px;
    }
    .indexing {
      margin-top: 12px;
      display: grid;
      gap: 6px;
      color: var(--text-muted);
      font-size: 13px;
    }
    .suggest-roots {
      list-style: none;
      padding: 0;
      margin: 14px 0;
      display: grid;
      gap: 6px;
    }
    .suggest-roots li {
      display: flex;
      gap: 10px;
      align-items: center;
      padding: 8px 12px;
      border-radius: 8px;
      background: var(--surface-muted);
    }
    .roots {
      list-style: none;
      margin: 0;
      padding: 0;
      display: grid;
      gap: 10px;
    }
    .root {
      display: grid;
      grid-template-columns: 1fr auto;
      gap: 4px 16px;
      align-items: center;
      padding: 14px 16px;
      border: 1px solid var(--border);
      border-radius: 10px;
    }
    .root .name {
      font-weight: 600;
    }
    .root .path,
    .root .meta {
      color: var(--text-muted);
      font-size: 12.5px;
      overflow-wrap: anywhere;
    }
    .root .buttons {
      grid-row: span 3;
      display: flex;
      gap: 8px;
    }
    .root.unavailable {
      border-style: dashed;
    }
    .tree {
      font-size: 13.5px;
      max-height: 520px;
      overflow: auto;
    }
    .tree ul {
      list-style: none;
      margin: 0;
      padding-left: 18px;
    }
    .tree > ul {
      padding-left: 0;
    }
    .node {
      display: flex;
      align-items: center;
      gap: 8px;
      padding: 3px 6px;
      border-radius: 6px;
      min-height: 28px;
    }
    .node:hover {
      background: var(--surface-muted);
    }
    .node .label {
      flex: 1;
      min-width: 0;
      overflow: hidden;
      text-overflow: ellipsis;
      white-space: nowrap;
    }
    .node .count {
      color: var(--text-muted);
      font-size: 12px;
      font-variant-numeric: tabular-nums;
    }
    .node .acts {
      flex: none;
      width: 190px;
      display: flex;
      gap: 6px;
      justify-content: flex-end;
      align-items: center;
    }
    .node .acts .count {
      font-size: 11.5px;
    }
    .node button {
      padding: 2px 8px;
      font-size: 12px;
      visibility: hidden;
    }
    .node:hover button,
    .node:focus-within button,
    .node button.keep {
      visibility: visible;
    }
    details > summary {
      list-style: none;
      cursor: pointer;
    }
    details > summary::-webkit-details-marker {
      display: none;
    }
    .caret {
      width: 10px;
      color: var(--text-muted);
      transition: transform 0.15s;
      display: inline-block;
    }
    details[open] > summary .caret {
      transform: rotate(90deg);
    }
    .status-excluded .label {
      text-decoration: line-through;
      color: var(--text-muted);
    }
    .status-paused .label {
      color: var(--text-muted);
    }
    .search input {
      width: 100%;
      box-sizing: border-box;
      font: inherit;
      padding: 10px 12px;
      border: 1px solid var(--border);
      border-radius: 8px;
      background: var(--surface);
    }
    .search input:focus {
      outline: 2px solid var(--accent-soft);
      border-color: var(--accent);
    }
    .hits {
      list-style: none;
      padding: 0;
      margin: 10px 0 0;
    }
    .hit {
      display: grid;
      grid-template-columns: 1fr auto;
      gap: 2px 12px;
      align-items: center;
      padding: 8px 10px;
      border-radius: 8px;
    }
    .hit:hover {
      background: var(--surface-muted);
    }
    .hit .name {
      font-weight: 550;
    }
    .hit .where {
      color: var(--text-muted);
      font-size: 12.5px;
      overflow-wrap: anywhere;
    }
    .hit .buttons {
      grid-row: span 2;
      display: flex;
      gap: 6px;
    }
    .suggestions {
      list-style: none;
      padding: 0;
      margin: 0;
      display: grid;
      gap: 10px;
    }
    .suggestion {
      display: grid;
      grid-template-columns: 1fr auto;
      gap: 4px 16px;
      padding: 14px 16px;
      border: 1px solid var(--border);
      border-radius: 10px;
    }
    .suggestion .title {
      font-weight: 600;
    }
    .suggestion .sub {
      color: var(--text-muted);
      font-size: 12.5px;
    }
    .reasons {
      display: flex;
      flex-wrap: wrap;
      gap: 6px;
      margin-top: 4px;
    }
    .reason {
      font-size: 11.5px;
      padding: 2px 8px;
      border-radius: 999px;
      background: var(--accent-soft);
      color: var(--accent);
    }
    .suggestion button {
      grid-row: span 3;
      align-self: center;
    }
    .danger-zone p {
      margin: 0 0 12px;
      max-width: 640px;
    }
    button.danger {
      color: var(--danger);
      border-color: rgba(160, 40, 40, 0.35);
    }
    button.danger.solid {
      background: var(--danger);
      color: ${onSolid};
    }
  `,
];
