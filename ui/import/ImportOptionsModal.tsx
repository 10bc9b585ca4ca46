import { Captions, ChevronDown, ChevronRight, FileBraces, FileText, Headphones, X } from 'lucide-react';
import { motion } from 'motion/react';
import { useEffect, useState } from 'react';
import { Button, Dialog } from '../components';
import { probeAdjacentKivData } from '../core/desktopCommands';
import { dataFolderName } from '../core/platform';
import { filterAudioPaths, findAudioSubtitlePair, recipePolicyForFiles } from '../transcript';
import type { ImportAction, ImportOptions } from './importFlow';

export interface ImportOptionsModalProps {
  isOpen: boolean;
  onClose: () => void;
  onSelect: (action: ImportAction, options: ImportOptions) => void;
  /** Absent when the owner asks for the paths after the choice. */
  filePaths?: string[];
  /** Whether to offer opening an adjacent data file or a package. */
  offerDataFile?: boolean;
}

const nextFrames = () => new Promise<void>((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve())));

export function ImportOptionsModal({ isOpen, onClose, onSelect, filePaths, offerDataFile = true }: ImportOptionsModalProps) {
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

  // Keyed on the list's JSON text, which keeps every path whole whatever characters it holds.
  const pathsKey = JSON.stringify(filePaths ?? []);
  useEffect(() => {
    const paths = JSON.parse(pathsKey) as string[];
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
  // An owner that asks for the files after the choice can open a package or a data file that way.
  const chooseFilesAfter = offerDataFile && filePaths === undefined;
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
    <Dialog onClose={cancel} labelledBy="import-options-title">
        <div className="mb-3 flex items-center justify-between">
          <h2 id="import-options-title" className="text-lg font-semibold">How would you like to process?</h2>
          <Button variant="ghost" size="icon" aria-label="Close" onClick={cancel}>
            <X size={18} />
          </Button>
        </div>
        {paths.length > 1 && <p className="mb-2 text-sm text-ink-muted">Joining {paths.length} files into one transcript.</p>}
        {hasTrm && paths.length === 1 && (
          <p className="mb-2 text-sm text-emerald-300">
            TRM 4-channel file detected. Will split channels, transcribe combined mix, then enable per-channel control and recheck.
          </p>
        )}
        {hasTrm && paths.length > 1 && policy?.tip && (
          <p className="mb-2 rounded-md bg-emerald-500/10 p-2 text-sm text-emerald-200">{policy.tip}</p>
        )}
        {!hasTrm && (
          <p className="mb-2 text-sm text-ink-subtle">
            Transcription uses the standard pipeline (activity scan, WhisperX, word-level timings). Optional channel boosts apply before processing when you expand the section below.
          </p>
        )}
        <label htmlFor="kiv-copy-source-library" className="mb-3 flex items-start gap-2 text-sm">
          <input id="kiv-copy-source-library" type="checkbox" checked={copyToLibrary} onChange={(e) => setCopyToLibrary(e.target.checked)} className="mt-0.5" />
          <span>
            Keep a copy in the Kiv library folder
            <span className="block text-xs text-ink-subtle">
              Copies the primary file into {dataFolderName()} so playback survives if the original moves or is deleted (uses more disk space).
            </span>
          </span>
        </label>
        <div className="space-y-2">
          {(dataFilePath || chooseFilesAfter) && (
            <motion.button whileHover={{ scale: 1.02 }} type="button" className={`${bigButton} border-amber-500/40 bg-amber-500/15`}
              onClick={() => choose('open-with-kiv-data', dataFilePath ? { audioPath: dataFilePath } : {})}>
              <FileBraces className="mt-0.5 text-amber-300" size={20} />
              <span><span className="block font-medium">Open with existing transcript</span>
                <span className="block text-xs text-ink-muted">A .kiv file was found next to this audio (legacy .kiv.json also works) - open it and continue editing</span></span>
            </motion.button>
          )}
          {pair && (
            <motion.button whileHover={{ scale: 1.02 }} type="button" className={`${bigButton} border-emerald-500/40 bg-emerald-500/15`}
              onClick={() => choose('import-with-subtitles', { ...pair })}>
              <Captions className="mt-0.5 text-emerald-300" size={20} />
              <span><span className="block font-medium">Import with subtitles</span>
                <span className="block text-xs text-ink-muted">Use the SRT/VTT file with the same name – no transcription needed</span></span>
            </motion.button>
          )}
          {offerTranscribe && (
            <>
              <motion.button whileHover={{ scale: 1.02 }} type="button"
                className={`${bigButton} ${hasTrm ? 'border-indigo-500/40 bg-indigo-500/15' : 'border-blue-500/40 bg-blue-500/15'}`}
                onClick={() => choose('default-transcription', { ...copyOption(), ...(boosted ? { channelBoosts: boosts.map((v) => v / 100), audioPath: '' } : {}) })}>
                <FileText className={`mt-0.5 ${hasTrm ? 'text-indigo-300' : 'text-blue-300'}`} size={20} />
                <span><span className="block font-medium">Transcribe</span><span className="block text-xs text-ink-muted">{transcribeText}</span></span>
              </motion.button>
              <div className="rounded-lg border border-line p-2">
                <button type="button" aria-expanded={boostOpen} onClick={() => setBoostOpen(!boostOpen)} className="flex w-full items-center gap-1 text-left text-sm text-ink-muted">
                  {boostOpen ? <ChevronDown size={16} /> : <ChevronRight size={16} />}
                  Optional: channel volume boost (pre-mix before transcription)
                </button>
                {boostOpen && (
                  <div className="mt-2 space-y-1 text-sm">
                    <p className="text-xs text-ink-subtle">Boost quiet channels before transcription. Values apply when you click Transcribe above.</p>
                    {boosts.map((value, index) => (
                      <label key={index} className="flex items-center gap-2">
                        <span className="w-10">Ch {index + 1}</span>
                        <input type="range" min={0} max={400} step={10} value={value} aria-label={`Ch ${index + 1}`} className="flex-1"
                          onChange={(e) => setBoosts(boosts.map((old, i) => (i === index ? Number(e.target.value) : old)))} />
                        <span className={`w-12 text-right tabular-nums ${value !== 100 ? 'text-warning' : 'text-ink-subtle'}`}>{value}%</span>
                      </label>
                    ))}
                    {boosted && (
                      <Button variant="link" onClick={() => setBoosts([100, 100, 100, 100])}>Reset all to 100%</Button>
                    )}
                  </div>
                )}
              </div>
            </>
          )}
          <motion.button whileHover={{ scale: 1.02 }} type="button" className={`${bigButton} border-line-strong bg-surface-raised`}
            onClick={() => choose('audio-only', copyOption())}>
            <Headphones className="mt-0.5 text-ink-muted" size={20} />
            <span><span className="block font-medium">Listen only</span>
              <span className="block text-xs text-ink-muted">Import and play the audio without transcription (audio player mode)</span></span>
          </motion.button>
        </div>
    </Dialog>
  );
}
