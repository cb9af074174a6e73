import { describe, expect, it } from 'vitest';

import { newSessionHash, telemetryJSON, utf8Bytes, type TelemetryEvent } from './onboarding';

const event: TelemetryEvent = {
  step: 'privacy_hosting', inputMode: 'action', hostingChoice: 'byoc_aws', cloudInterest: 'gcp',
  personalization: 'practice_example', role: 'employee', durationMs: 1234.6, sessionHash: 'a'.repeat(64),
};

describe('onboarding telemetry', () => {
  it('holds exactly the keys the program accepts, the duration whole and clamped', () => {
    expect(JSON.parse(telemetryJSON(event))).toEqual({
      step: 'privacy_hosting', input_mode: 'action', hosting_choice: 'byoc_aws', cloud_interest: 'gcp',
      personalization_mode: 'practice_example', role_mode: 'employee', duration_ms: 1235, session_hash: 'a'.repeat(64),
    });
    for (const [ms, want] of [[-5, 0], [5_000_000, 3_600_000], [Number.NaN, 0]]) {
      expect(JSON.parse(telemetryJSON({ ...event, durationMs: ms })).duration_ms).toBe(want);
    }
    expect(telemetryJSON(event).length).toBeLessThan(4096);
  });

  it('makes a new lower-case 64-hex session hash each run', () => {
    const a = newSessionHash();
    expect(a).toMatch(/^[0-9a-f]{64}$/);
    expect(newSessionHash()).not.toBe(a);
  });

  it('counts a question in UTF-8 bytes', () => {
    expect(utf8Bytes('abc')).toBe(3);
    expect(utf8Bytes('é€😀')).toBe(2 + 3 + 4);
  });
});
