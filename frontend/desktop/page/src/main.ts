import type { LitElement } from 'lit';
import { ContextProvider } from '@lit/context';

import { windowTransport } from './api/bridge';
import { connectProgram, servicesContext } from './api/services';
import { reportStartup } from './api/startupMarks';
import { defineElements } from './ui/elements';

const transport = windowTransport();
const program = connectProgram(transport);
// Every screen below the body asks this provider for its services.
new ContextProvider(document.body, { context: servicesContext, initialValue: program.services });
program.start();
defineElements();
void reportStartup(transport, {
  auth: program.services.auth,
  preloaded: program.preloaded,
  rendered: () => document.querySelector<LitElement>('tess-app')?.updateComplete ?? Promise.resolve(),
});
