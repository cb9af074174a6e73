import { windowTransport } from './api/bridge';
import { CallLayer, realtimeInvalidation } from './api/callLayer';
import { TessAbout } from './ui/about-view';
import { TessAccount } from './ui/account-panel';
import { TessApp } from './ui/app-shell';
import { TessFeedback } from './ui/feedback-form';

const transport = windowTransport();
const layer = new CallLayer(transport);
transport.on('realtime:changed', (payload) => layer.invalidate(realtimeInvalidation(payload)));

TessApp.layer = layer;
TessApp.transport = transport;
customElements.define('tess-about', TessAbout);
customElements.define('tess-account', TessAccount);
customElements.define('tess-feedback', TessFeedback);
customElements.define('tess-app', TessApp);
