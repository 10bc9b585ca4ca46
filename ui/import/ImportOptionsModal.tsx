import { Captions, ChevronDown, ChevronRight, FileBraces, FileText, Headphones, X } from 'lucide-react';
import { motion } from 'motion/react';
import { useEffect, useState } from 'react';
import { probeAdjacentKivData } from '../core/desktopCommands';
import { filterAudioPaths, findAudioSubtitlePair, recipePolicyForFiles } from './fileTypes';
import type { ImportAction, ImportOptions } from './importFlow';

export interface ImportOptionsModalProps {
  isOpen: boolean;
  onClose: () => void;
  onSelect: (action: ImportAction, options: ImportOptions) => void;
  /** Absent when the owner asks for the paths after the choice. */
  filePaths?: string[];
  /** Whether to offer opening an adjacent data file; off until the package open exists. */
  offerDataFile?: boolean;
}

const nextFrames = () => new Promise<void>((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve())));

export function ImportOptionsModal({ isOpen, onClose, onSelect, filePaths, offerDataFile = false }: ImportOptionsModalProps) {
  const [dataFilePath, setDataFilePath] = useState<string | null>(null);
  const [boostOpen, setBoostOpen] = useState(false);
  const [boosts, setBoosts] = useState([100, 100, 100, 100]);
  const [copyToLibrary, setCopyToLibrary] = useState(false);

  const reset = () => {
    setBoostOpen(false);
    setBoosts([100, 100, 100, 100]);
    setCopyToLibrary(false);
  };

  useEffect(() => {
    if (isOpen) reset();
  }, [isOpen]);

  const pathsKey = (filePaths ?? []).join('|');
  useEffect(() => {
    const paths = pathsKey === '' ? [] : pathsKey.split('|');
    if (!offerDataFile || paths.length === 0) {
      setDataFilePath(null);
      return;
    }
    let current = true;
    void (async () => {
      await nextFrames();
      const audio = filterAudioPaths(paths);
      try {
        const found = audio.length === 0 ? null : await probeAdjacentKivData(audio);
        if (current) setDataFilePath(found);
      } catch {
        // A failing probe changes nothing.
      }
    })();
    return () => {
      current = false;
    };
  }, [pathsKey, offerDataFile]);

  if (!isOpen) return null;

  const paths = filePaths ?? [];
  const { hasTrm, policy } = recipePolicyForFiles(paths);
  const pair = findAudioSubtitlePair(paths);
  const offerTranscribe = !(filePaths && filePaths.length === 0);
  const boosted = boosts.some((value) => value !== 100);

  const choose = (action: ImportAction, options: ImportOptions) => {
    onSelect(action, options);
    reset();
    onClose();
  };
  const copyOption = (): ImportOptions => (copyToLibrary ? { copySourceAudioToLibrary: true } : {});
  const cancel = () => {
    reset();
    onClose();
  };

  const bigButton = 'flex w-full items-start gap-3 rounded-lg border p-3 text-left';
  const transcribeText = hasTrm
    ? paths.length > 1
      ? 'Standard pipeline: 4ch split per TRM, join, transcribe combined mix, per-channel controls and recheck.'
      : 'TRM 4-channel: split → transcribe combined mix → per-channel waveform, volume analysis, and recheck.'
    : 'Standard pipeline: normalize channels when needed → WhisperX → word-level timings. Fine-tune in the proofreader after import.';

  return (
    <div className="fixed inset-0 z-[200] flex items-center justify-center bg-black/60 backdrop-blur-sm">
      <div role="dialog" aria-modal="true" aria-labelledby="import-options-title" className="w-[480px] max-w-[95vw] rounded-xl border border-zinc-700 bg-zinc-900 p-5 text-zinc-100 shadow-xl">
        <div className="mb-3 flex items-center justify-between">
          <h2 id="import-options-title" className="text-lg font-semibold">How would you like to process?</h2>
          <button type="button" aria-label="Close" onClick={cancel} className="rounded p-1 text-zinc-400 hover:text-zinc-100">
            <X size={18} />
          </button>
        </div>
        {paths.length > 1 && <p className="mb-2 text-sm text-zinc-300">Joining {paths.length} files into one transcript.</p>}
        {hasTrm && paths.length === 1 && (
          <p className="mb-2 text-sm text-emerald-300">
            TRM 4-channel file detected. Will split channels, transcribe combined mix, then enable per-channel control and recheck.
          </p>
        )}
        {hasTrm && paths.length > 1 && policy?.tip && (
          <p className="mb-2 rounded-md bg-emerald-500/10 p-2 text-sm text-emerald-200">{policy.tip}</p>
        )}
        {!hasTrm && (
          <p className="mb-2 text-sm text-zinc-400">
            Transcription uses the standard pipeline (activity scan, WhisperX, word-level timings). Optional channel boosts apply before processing when you expand the section below.
          </p>
        )}
        <label htmlFor="kiv-copy-source-library" className="mb-3 flex items-start gap-2 text-sm">
          <input id="kiv-copy-source-library" type="checkbox" checked={copyToLibrary} onChange={(e) => setCopyToLibrary(e.target.checked)} className="mt-1" />
          <span>
            Keep a copy in the Kiv library folder
            <span className="block text-xs text-zinc-400">
              Copies the primary file into Application Support so playback survives if the original moves or is deleted (uses more disk space).
            </span>
          </span>
        </label>
        <div className="space-y-2">
          {dataFilePath && (
            <motion.button whileHover={{ scale: 1.02 }} type="button" className={`${bigButton} border-amber-500/40 bg-amber-500/15`}
              onClick={() => choose('open-with-kiv-data', { audioPath: dataFilePath })}>
              <FileBraces className="mt-0.5 text-amber-300" size={20} />
              <span><span className="block font-medium">Open with existing transcript</span>
                <span className="block text-xs text-zinc-300">A .kiv file was found next to this audio (legacy .kiv.json also works) - open it and continue editing</span></span>
            </motion.button>
          )}
          {pair && (
            <motion.button whileHover={{ scale: 1.02 }} type="button" className={`${bigButton} border-emerald-500/40 bg-emerald-500/15`}
              onClick={() => choose('import-with-subtitles', { ...pair })}>
              <Captions className="mt-0.5 text-emerald-300" size={20} />
              <span><span className="block font-medium">Import with subtitles</span>
                <span className="block text-xs text-zinc-300">Use the SRT/VTT file with the same name – no transcription needed</span></span>
            </motion.button>
          )}
          {offerTranscribe && (
            <>
              <motion.button whileHover={{ scale: 1.02 }} type="button"
                className={`${bigButton} ${hasTrm ? 'border-indigo-500/40 bg-indigo-500/15' : 'border-blue-500/40 bg-blue-500/15'}`}
                onClick={() => choose('default-transcription', { ...copyOption(), ...(boosted ? { channelBoosts: boosts.map((v) => v / 100), audioPath: '' } : {}) })}>
                <FileText className={`mt-0.5 ${hasTrm ? 'text-indigo-300' : 'text-blue-300'}`} size={20} />
                <span><span className="block font-medium">Transcribe</span><span className="block text-xs text-zinc-300">{transcribeText}</span></span>
              </motion.button>
              <div className="rounded-lg border border-zinc-800 p-2">
                <button type="button" aria-expanded={boostOpen} onClick={() => setBoostOpen(!boostOpen)} className="flex w-full items-center gap-1 text-left text-sm text-zinc-300">
                  {boostOpen ? <ChevronDown size={16} /> : <ChevronRight size={16} />}
                  Optional: channel volume boost (pre-mix before transcription)
                </button>
                {boostOpen && (
                  <div className="mt-2 space-y-1 text-sm">
                    <p className="text-xs text-zinc-400">Boost quiet channels before transcription. Values apply when you click Transcribe above.</p>
                    {boosts.map((value, index) => (
                      <label key={index} className="flex items-center gap-2">
                        <span className="w-10">Ch {index + 1}</span>
                        <input type="range" min={0} max={400} step={10} value={value} aria-label={`Ch ${index + 1}`} className="flex-1"
                          onChange={(e) => setBoosts(boosts.map((old, i) => (i === index ? Number(e.target.value) : old)))} />
                        <span className={`w-12 text-right ${value !== 100 ? 'text-amber-300' : 'text-zinc-400'}`}>{value}%</span>
                      </label>
                    ))}
                    {boosted && (
                      <button type="button" className="text-xs text-blue-300 underline" onClick={() => setBoosts([100, 100, 100, 100])}>Reset all to 100%</button>
                    )}
                  </div>
                )}
              </div>
            </>
          )}
          <motion.button whileHover={{ scale: 1.02 }} type="button" className={`${bigButton} border-zinc-600 bg-zinc-800`}
            onClick={() => choose('audio-only', copyOption())}>
            <Headphones className="mt-0.5 text-zinc-300" size={20} />
            <span><span className="block font-medium">Listen only</span>
              <span className="block text-xs text-zinc-300">Import and play the audio without transcription (audio player mode)</span></span>
          </motion.button>
        </div>
      </div>
    </div>
  );
}
