import { windowTransport } from './api/bridge';
import { CallLayer, realtimeInvalidation } from './api/callLayer';
import { TessApp } from './ui/app-shell';

const transport = windowTransport();
const layer = new CallLayer(transport);
transport.on('realtime:changed', (payload) => layer.invalidate(realtimeInvalidation(payload)));

TessApp.layer = layer;
TessApp.transport = transport;
customElements.define('tess-app', TessApp);
