import '@testing-library/jest-dom/vitest';
import { cleanup } from '@testing-library/react';
import { afterEach } from 'vitest';
// Imported alone, before any page module: the page's bridge picks its transport when it loads.
import { fakeNative, installFakeNative } from './testing/fakeNative';

installFakeNative();

afterEach(() => {
  cleanup();
  fakeNative.reset();
});
