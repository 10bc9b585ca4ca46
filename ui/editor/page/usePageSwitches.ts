// The proofreader's stored switches: each is read from browser storage once
// and written back on every change.

import { useCallback, useState } from 'react';
import { readSwitch, STORAGE_KEYS, writeSwitch } from './proofreaderModel';

/** A switch read once from storage, with a setter and a toggle that write it back. */
function useStoredSwitch(key: string, defaultOn: boolean) {
  const [on, setOn] = useState(() => readSwitch(key, defaultOn));
  const set = useCallback(
    (next: boolean) => {
      setOn(next);
      writeSwitch(key, next);
    },
    [key],
  );
  const toggle = useCallback(() => {
    setOn((was) => {
      writeSwitch(key, !was);
      return !was;
    });
  }, [key]);
  return [on, set, toggle] as const;
}

export function usePageSwitches() {
  const [listenTrail, , toggleListenTrail] = useStoredSwitch(STORAGE_KEYS.listenTrail, true);
  const [linkWaveform, setLinkWaveform] = useStoredSwitch(STORAGE_KEYS.linkWaveform, true);
  const [wordTimings, , toggleWordTimings] = useStoredSwitch(STORAGE_KEYS.wordTimings, false);
  const [doubleSpace, setDoubleSpace] = useStoredSwitch(STORAGE_KEYS.doubleSpace, false);
  // Read once: the smart channels follow the switch as the page opened.
  const [smartAudio] = useState(() => readSwitch(STORAGE_KEYS.smartChannels, false));
  return { listenTrail, toggleListenTrail, linkWaveform, setLinkWaveform, wordTimings, toggleWordTimings, doubleSpace, setDoubleSpace, smartAudio };
}

export type PageSwitches = ReturnType<typeof usePageSwitches>;
