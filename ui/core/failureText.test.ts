import { describe, expect, it } from 'vitest';
import { failureText } from './failureText';

// A stack as WebKit writes it, in a minified bundle: it must never reach a row.
const withStack = (message: string) => {
  const error = new Error(message);
  error.stack = 'uw@kiv://app/assets/index-3f2a.js:73:18462\nrun@kiv://app/assets/index-3f2a.js:12:90';
  return error;
};

describe('failureText', () => {
  it.each<[string, unknown, string]>([
    ['an Error with a stack', withStack('prediction failed'), 'prediction failed'],
    ['an Error without a message', new Error(''), 'Error'],
    ['a native error text', 'HTTP error: Connection refused', 'HTTP error: Connection refused'],
    ['a text that only looks like JSON', 'Invalid JSON: {"id": 3}', 'Invalid JSON: {"id": 3}'],
    ['a JSON body with detail', '{"detail":"Invalid token"}', 'Invalid token'],
    [
      'a native text ending with the service answer',
      'Prediction creation failed: 401 Unauthorized - {"title":"Unauthenticated","detail":"You did not pass a valid authentication token","status":401}',
      'Prediction creation failed: 401 Unauthorized - You did not pass a valid authentication token',
    ],
    ['a nested error body', '{"error":{"message":"Model busy","type":"overloaded"}}', 'Model busy'],
    ['a list of validation details', '{"detail":[{"loc":["body","version"],"msg":"field required"}]}', 'field required'],
    ['an Error whose message is a JSON body', withStack('{"error":"CUDA out of memory"}'), 'CUDA out of memory'],
    ['an object with a message', { message: 'Bridge refused the call' }, 'Bridge refused the call'],
    ['an object with a nested error', { error: { detail: 'Not found.' } }, 'Not found.'],
    ['an object without a message', { code: 4, status: 'failed' }, '{"code":4,"status":"failed"}'],
    ['an object whose reason fields are empty', { error: null, message: '' }, '{"error":null,"message":""}'],
    ['a number', 42, '42'],
    ['nothing', undefined, 'undefined'],
  ])('%s gives its reason', (_label, reason, text) => {
    expect(failureText(reason)).toBe(text);
  });

  it('never gives "[object Object]" nor a stack frame', () => {
    const shown = [withStack('x'), {}, { error: {} }, Object.create(null) as object].map(failureText);
    for (const text of shown) {
      expect(text).not.toContain('[object Object]');
      expect(text).not.toContain('kiv://app/assets');
    }
  });
});
