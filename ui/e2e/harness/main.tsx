// The harness page: mounts the piece named in the query (`piece`) with the
// properties given as JSON (`props`), inside a real AudioSyncProvider and on
// the real command layer, and hands the shared playback state to the test as
// window.kivHarness.

import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { AudioSyncProvider, type AudioSyncValue, useAudioSync } from '../../playback';
import { type PieceProps, pieces } from './pieces';
import './harness.css';

export interface KivHarness {
  /** The shared playback state and its operations, as last rendered. */
  sync(): AudioSyncValue;
}

declare global {
  interface Window {
    kivHarness?: KivHarness;
  }
}

function SyncProbe() {
  const sync = useAudioSync();
  window.kivHarness = { sync: () => sync };
  return null;
}

function readProps(text: string | null): PieceProps | string {
  try {
    const props: unknown = JSON.parse(text ?? '{}');
    return props && typeof props === 'object' && !Array.isArray(props) ? (props as PieceProps) : 'props is not a JSON object';
  } catch (error) {
    return `props is not JSON: ${String(error)}`;
  }
}

const query = new URLSearchParams(window.location.search);
const name = query.get('piece') ?? '';
const Piece = Object.hasOwn(pieces, name) ? pieces[name] : undefined;
const props = readProps(query.get('props'));

const root = document.getElementById('root');
if (!root) throw new Error('the harness page has no #root element');

createRoot(root).render(
  <StrictMode>
    <AudioSyncProvider>
      <SyncProbe />
      {!Piece ? (
        <p role="alert">No piece named "{name}"; known: {Object.keys(pieces).join(', ')}</p>
      ) : typeof props === 'string' ? (
        <p role="alert">{props}</p>
      ) : (
        <Piece {...props} />
      )}
    </AudioSyncProvider>
  </StrictMode>,
);
