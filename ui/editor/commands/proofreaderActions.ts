// The open proofreader's range actions, handed to what it hosts: the keys,
// the command palette and the selection menu act through them.

import { createContext, useContext } from 'react';
import type { ScreenPoint, TimeRange } from '../../playback';

export interface ProofreaderActions {
  addCheckpoint(time: number, note?: string): void;
  confirmWords(range: TimeRange): Promise<void>;
  removeProof(range: TimeRange): void;
  copyAsQa(range: TimeRange): Promise<void>;
  convertToQa(range: TimeRange): Promise<void>;
  retranscribe(range: TimeRange, channelIndex: number | null): Promise<void>;
  openSelectionPreview(range: TimeRange, anchor?: ScreenPoint): Promise<void>;
  openInsights(): void;
  transcribeSelection(start: number, end: number): Promise<void>;
}

export const ProofreaderActionsContext = createContext<ProofreaderActions | null>(null);
export const useProofreaderActions = () => useContext(ProofreaderActionsContext);
