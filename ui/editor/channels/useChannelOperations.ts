// The proofreader's speaker and channel operations as one hook over the
// page's record, word list, channel configuration and save operation: the
// renames that store directly, the configuration changes and their debounced
// store, the volume prompts, the dominant speakers with the automatic names
// and the editor's labels, the naming gate and the boost of one channel.

import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { updateTranscriptChannelConfig } from '../../core/desktopCommands';
import { failureText } from '../../core/failureText';
import type { ChannelConfigEntry, VolumeCommit } from '../../playback';
import type { EditorWord } from '../../transcript';
import {
  CHANNEL_CONFIG_SAVE_DELAY_MS,
  opensVolumeModal,
  VOLUME_HINT_MS,
  type BoostRequest,
  type VolumePromptData,
  transcribeBoostedChannel,
  volumePromptData,
  withChannelReplaced,
} from '../document/channelOps';
import {
  automaticChannelNames,
  type DominantTally,
  editorChannelLabels,
  followDominantSpeakers,
  namingGateKey,
  namingGateOpens,
  relabelForChannelConfig,
  renameFromTranscript,
  type TranscriptRenameRequest,
} from '../document/speakerOps';
import { type ListLayout, nextLayout, wordSaveQueue } from '../document';

export interface ChannelOperationsInput<W extends EditorWord = EditorWord> {
  /** The loaded record's identifier; null while none is loaded. */
  transcriptId: string | null;
  channelFiles: BoostRequest['channelFiles'];
  /** The list as laid out: what the dominant speakers are found in. */
  words: readonly W[];
  /**
   * The list as it stands now, read when an operation runs (the confirmations
   * since the layout included); `words` when not given.
   */
  readWords?(): readonly W[];
  /** Replaces the page's list without saving (after a direct store). */
  setWords(words: W[]): void;
  /** The page's save operation. */
  save(words: W[]): Promise<unknown>;
  channelConfig: readonly ChannelConfigEntry[];
  setChannelConfig(list: ChannelConfigEntry[]): void;
  /**
   * Stores a renamed or relabelled list without the save's side effects;
   * the transcript's save queue by default, so it lands in order with every other save.
   * `automatic` marks the names the channels' dominant speakers gave, which no one asked for.
   */
  store?(words: W[], options: { automatic: boolean }): Promise<unknown>;
  /** "Prompt re-transcribe after volume save"; on unless the page says otherwise. */
  promptAfterVolumeSave?: boolean;
  /** Per-window storage; the window's own by default. */
  storage?: Pick<Storage, 'getItem' | 'setItem'>;
}

/** `VolumeChangePrompt`'s properties. */
export interface VolumeChangePromptModel {
  open: boolean;
  channelLabel: string;
  gainPercent: number;
  deltaPercent: number;
  onJustListening(): void;
  onRetranscribe(): void;
}

/** `VolumeSavedHint`'s properties. */
export interface VolumeSavedHintModel {
  open: boolean;
  channelLabel: string;
  gainPercent: number;
  onDismiss(): void;
  onRetranscribe(): void;
}

export interface NamingGateModel {
  open: boolean;
  channels: readonly ChannelConfigEntry[];
  onApply(entries: ChannelConfigEntry[]): void;
  onSkip(): void;
}

export interface BoostModel {
  busy: boolean;
  error: string | null;
  run(channelIndex: number, percent: number): Promise<void>;
}

export interface ChannelOperations<W extends EditorWord = EditorWord> {
  renameFromTranscript(request: TranscriptRenameRequest): void;
  changeChannelConfig(next: ChannelConfigEntry[]): void;
  commitVolume(commit: VolumeCommit): void;
  volumePrompt: VolumeChangePromptModel;
  volumeHint: VolumeSavedHintModel;
  dominantSpeakers: (string | null)[];
  channelLabels: (string | null)[];
  namingGate: NamingGateModel;
  boost: BoostModel;
  /** The latest list, for operations that run between renders. */
  latestWords(): readonly W[];
}

const NO_PROMPT: VolumePromptData = { channelIndex: 0, channelLabel: '', gainPercent: 100, deltaPercent: 0 };

const windowStorage = (): Pick<Storage, 'getItem' | 'setItem'> | undefined => {
  try {
    return window.sessionStorage;
  } catch {
    return undefined;
  }
};

export function useChannelOperations<W extends EditorWord>(input: ChannelOperationsInput<W>): ChannelOperations<W> {
  const { transcriptId, channelConfig, words } = input;
  // Operations read the latest render's values, so a store or a reassignment never writes an outdated list.
  const latest = useRef(input);
  latest.current = input;
  const currentWords = useCallback(() => latest.current.readWords?.() ?? latest.current.words, []);

  const storeWords = useCallback((id: string, list: W[], failure: string, automatic = false) => {
    const store = latest.current.store ?? ((words: W[]) => wordSaveQueue(id).save(words));
    store(list, { automatic }).catch((error: unknown) => console.error(failure, error));
  }, []);

  const applyChannelConfig = useCallback(
    (next: ChannelConfigEntry[], unnamedOnly: boolean) => {
      const { transcriptId: id, channelConfig: previous, setChannelConfig, setWords } = latest.current;
      const list = currentWords();
      setChannelConfig(next);
      if (!id || list.length === 0) return;
      const relabelled = relabelForChannelConfig(list, previous, next, { unnamedOnly });
      if (!relabelled) return;
      setWords(relabelled);
      storeWords(id, relabelled, 'Failed to persist speaker rename', unnamedOnly);
    },
    [storeWords, currentWords],
  );
  // A change the user makes (the mixer, the naming gate) names the channel's words.
  const changeChannelConfig = useCallback((next: ChannelConfigEntry[]) => applyChannelConfig(next, false), [applyChannelConfig]);

  const renameFromTranscriptOp = useCallback(
    (request: TranscriptRenameRequest) => {
      const { transcriptId: id, channelConfig: config, setWords, setChannelConfig } = latest.current;
      const renamed = renameFromTranscript(currentWords(), config, request);
      if (!renamed) return;
      setWords(renamed.words);
      if (renamed.channelConfig) setChannelConfig(renamed.channelConfig);
      if (id) storeWords(id, renamed.words, request.scope === 'segment' ? 'Failed to persist segment speaker rename' : 'Failed to persist global speaker rename');
    },
    [storeWords, currentWords],
  );

  // ---- Volume prompts ----
  const pendingCommit = useRef<VolumeCommit | null>(null);
  const [modal, setModal] = useState<VolumePromptData | null>(null);
  const [hint, setHint] = useState<VolumePromptData | null>(null);
  const hintRef = useRef<VolumePromptData | null>(null);
  hintRef.current = hint;
  const hintTimers = useRef(new Set<ReturnType<typeof setTimeout>>());

  const showPrompt = useCallback((data: VolumePromptData) => {
    if (opensVolumeModal(data)) {
      setHint(null);
      setModal(data);
      return;
    }
    setModal(null);
    setHint(data);
    hintRef.current = data;
    const timer = setTimeout(() => {
      hintTimers.current.delete(timer);
      const shown = hintRef.current;
      if (shown && shown.channelIndex === data.channelIndex && shown.gainPercent === data.gainPercent) setHint(null);
    }, VOLUME_HINT_MS);
    hintTimers.current.add(timer);
  }, []);

  useEffect(() => {
    const timers = hintTimers.current;
    return () => {
      for (const timer of timers) clearTimeout(timer);
      timers.clear();
    };
  }, []);

  const commitVolume = useCallback((commit: VolumeCommit) => {
    setModal(null);
    setHint(null);
    pendingCommit.current = commit;
  }, []);

  // ---- The debounced configuration store ----
  useEffect(() => {
    if (!transcriptId || channelConfig.length === 0) return;
    const list = channelConfig;
    const timer = setTimeout(() => {
      updateTranscriptChannelConfig(transcriptId, JSON.stringify(list)).then(
        () => {
          const commit = pendingCommit.current;
          pendingCommit.current = null;
          if (!commit || latest.current.promptAfterVolumeSave === false) return;
          showPrompt(volumePromptData(list, commit));
        },
        (error: unknown) => console.error('Failed to persist channel config', error),
      );
    }, CHANNEL_CONFIG_SAVE_DELAY_MS);
    return () => clearTimeout(timer);
  }, [transcriptId, channelConfig, showPrompt]);

  // ---- Dominant speakers, automatic names, editor labels ----
  // From the list as laid out: the listen trail's confirmations change no speaker, time or channel.
  const layout = useRef<ListLayout<W> | null>(null);
  layout.current = nextLayout(layout.current, words);
  const laidOut = layout.current.layout;
  // Followed from the previous tally: an edit counts again the words around it.
  const tally = useRef<DominantTally | null>(null);
  const dominant = useMemo(() => {
    tally.current = followDominantSpeakers(tally.current, laidOut);
    return tally.current.dominant;
  }, [laidOut]);
  // The automatic names come from the words, so they reach only words that carry
  // no name yet. Applying them to every word of the channel would undo each
  // speaker correction on it, on every open of a transcript whose channels are
  // unnamed (an imported package brings no channel names, only named words).
  useEffect(() => {
    const named = automaticChannelNames(channelConfig, dominant);
    if (named) applyChannelConfig(named, true);
  }, [channelConfig, dominant, applyChannelConfig]);
  const channelLabels = useMemo(() => editorChannelLabels(channelConfig, dominant), [channelConfig, dominant]);

  // ---- The naming gate ----
  const storage = input.storage ?? windowStorage();
  const [passed, setPassed] = useState<{ id: string | null; passed: boolean }>({ id: null, passed: false });
  const gatePassed = passed.id === transcriptId ? passed.passed : !!transcriptId && storage?.getItem(namingGateKey(transcriptId)) === '1';
  const passGate = useCallback(() => {
    const id = latest.current.transcriptId;
    if (!id) return;
    try {
      storage?.setItem(namingGateKey(id), '1');
    } catch (error) {
      console.warn('Failed to remember the channel naming gate', error);
    }
    setPassed({ id, passed: true });
  }, [storage]);
  const namingGate: NamingGateModel = {
    open: namingGateOpens({ loaded: !!transcriptId, channelFiles: input.channelFiles, passed: gatePassed, config: channelConfig }),
    channels: channelConfig,
    onApply: (entries) => {
      changeChannelConfig(entries);
      passGate();
    },
    onSkip: passGate,
  };

  // ---- Boost and re-transcribe ----
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const runBoost = useCallback(async (channelIndex: number, percent: number) => {
    setBusy(true);
    setError(null);
    try {
      const fresh = await transcribeBoostedChannel({ channelFiles: latest.current.channelFiles, channelIndex, percent });
      // Merged into the list as it stands now, so edits made while the channel was transcribed stay.
      await latest.current.save(withChannelReplaced(currentWords(), channelIndex, fresh as W[]));
    } catch (failure) {
      console.error('Boost & re-transcribe failed', failure);
      setError(failureText(failure));
    } finally {
      setBusy(false);
    }
  }, [currentWords]);

  const retranscribe = (data: VolumePromptData | null) => () => {
    setModal(null);
    setHint(null);
    if (data) void runBoost(data.channelIndex, data.gainPercent);
  };
  const shownModal = modal ?? NO_PROMPT;
  const shownHint = hint ?? NO_PROMPT;

  return {
    renameFromTranscript: renameFromTranscriptOp,
    changeChannelConfig,
    commitVolume,
    volumePrompt: {
      open: modal !== null,
      channelLabel: shownModal.channelLabel,
      gainPercent: shownModal.gainPercent,
      deltaPercent: shownModal.deltaPercent,
      onJustListening: () => setModal(null),
      onRetranscribe: retranscribe(modal),
    },
    volumeHint: {
      open: hint !== null,
      channelLabel: shownHint.channelLabel,
      gainPercent: shownHint.gainPercent,
      onDismiss: () => setHint(null),
      onRetranscribe: retranscribe(hint),
    },
    dominantSpeakers: dominant,
    channelLabels,
    namingGate,
    boost: { busy, error, run: runBoost },
    latestWords: currentWords,
  };
}
