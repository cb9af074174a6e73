import { ContextProvider } from '@lit/context';

import { windowTransport } from './api/bridge';
import { connectProgram, servicesContext } from './api/services';
import { defineElements } from './ui/elements';

const program = connectProgram(windowTransport());
// Every screen below the body asks this provider for its services.
new ContextProvider(document.body, { context: servicesContext, initialValue: program.services });
program.start();
defineElements();
