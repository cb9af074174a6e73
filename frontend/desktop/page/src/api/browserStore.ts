// The browser connector as the Browser panel sees it: the last list of granted websites with the
// helper's state (read when someone starts listening and again on every "browser:changed"), and
// the panel's actions (install, check, stop, open a website), each answering the operation's
// list so the panel shows it at once. It follows the program only while someone listens.

import { onEvent, type Api } from './api';
import { sentenceOf, type Transport } from './bridge';
import type { BrowserSourcesRequest, BrowserSourcesResult } from './contract.gen';
import { FollowedStore } from './followedStore';

export type { BrowserSource, BrowserSiteCheck, BrowserSourcesResult, SiteSyncStatus } from './contract.gen';

export interface BrowserSnapshot {
  // The last list; undefined until the first answer.
  readonly list?: BrowserSourcesResult;
  readonly error: string;
}

export type BrowserListener = (snapshot: BrowserSnapshot) => void;

// A failed status reads "rpc error: code = X desc = sentence": the user sees the sentence.
export function browserSentence(err: unknown): string {
  return sentenceOf(err);
}

export class BrowserStore extends FollowedStore<BrowserSnapshot> {
  constructor(
    private readonly api: Api,
    private readonly transport: Transport,
  ) {
    super({ error: '' });
  }

  protected follow(): () => void {
    const stop = onEvent(this.transport, 'browser:changed', () => void this.refresh());
    void this.refresh();
    return stop;
  }

  // Reads the list again. Never rejects: a failure is kept in the error.
  refresh(): Promise<void> {
    return this.run({ action: 'list' }).then(() => undefined);
  }

  // "check" answers the list, as "list" does; the install card asks it until the marker appears.
  check(): Promise<BrowserSourcesResult | undefined> {
    return this.run({ action: 'check' });
  }

  // The install result (the extension folder and whether the extension was seen), or undefined
  // with the sentence in the error.
  async install(): Promise<BrowserSourcesResult | undefined> {
    try {
      const out = await this.api.BrowserSources({ action: 'install' });
      this.publish({ ...this.current, error: '' });
      return out;
    } catch (err) {
      this.publish({ ...this.current, error: browserSentence(err) });
      return undefined;
    }
  }

  // Stops a source at its revision. requestID is made once per click by the caller and reused
  // when the user retries, so a repeat stops the same thing once.
  stop(sourceID: string, revision: number, requestID: string): Promise<BrowserSourcesResult | undefined> {
    return this.run({ action: 'stop', source_id: sourceID, expected_revision: revision, request_id: requestID });
  }

  openSite(origin: string, sourceID = ''): Promise<BrowserSourcesResult | undefined> {
    const request: BrowserSourcesRequest = { action: 'open_site', origin };
    if (sourceID) request.source_id = sourceID;
    return this.run(request);
  }

  private async run(request: BrowserSourcesRequest): Promise<BrowserSourcesResult | undefined> {
    try {
      const list = await this.api.BrowserSources(request);
      this.publish({ list, error: '' });
      return list;
    } catch (err) {
      this.publish({ ...this.current, error: browserSentence(err) });
      return undefined;
    }
  }
}
