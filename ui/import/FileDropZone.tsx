import { FileAudio, Upload } from 'lucide-react';
import { type ReactNode, useEffect, useRef, useState } from 'react';
import { listen } from '../core/bridge';
import * as commands from '../core/desktopCommands';
import { buildAudioInputForPath, findAudioSubtitlePair } from './fileTypes';
import { ImportOptionsModal } from './ImportOptionsModal';
import {
  applyChannelBoosts,
  type ImportAction,
  type ImportOptions,
  importAudioWithSubtitles,
  importRequest,
  startTranscription,
} from './importFlow';

const ACCEPTED = ['trm', 'mp3', 'm4a', 'wav', 'srt', 'vtt', 'kiv'];

/** The event through which the window shell hands over native drops with full paths. */
export const NATIVE_DROP_EVENT = 'kiv:native-drop';

const nameExtension = (name: string) => {
  const dot = name.lastIndexOf('.');
  return dot < 0 ? '' : name.slice(dot + 1).toLowerCase();
};

export function acceptedDropPaths(paths: readonly string[]): string[] {
  return paths.filter((path) => ACCEPTED.includes(nameExtension(path)));
}

const hasFiles = (event: DragEvent) => Array.from(event.dataTransfer?.types ?? []).includes('Files');

// A file dropped from the operating system carries its full path when the shell
// exposes one; WebKitGTK gives none, and the shell then sends the drop natively.
const pathOfFile = (file: File) => (file as File & { path?: unknown }).path;

export function FileDropZone({ children }: { children: ReactNode }) {
  const [dragging, setDragging] = useState(false);
  const [dialogOpen, setDialogOpen] = useState(false);
  const [pending, setPending] = useState<string[]>([]);
  const [notice, setNotice] = useState<string | null>(null);
  const counter = useRef(0);
  const pendingRef = useRef<string[]>([]);

  const takeDrop = (dropped: readonly string[]) => {
    const accepted = acceptedDropPaths(dropped);
    if (accepted.length === 0) return;
    if (accepted.length === 1 && accepted[0].toLowerCase().endsWith('.kiv')) {
      commands.openTranscriptFromKivPackage(accepted[0]).catch((error: unknown) => console.error('Failed to open dropped .kiv package:', error));
      return;
    }
    pendingRef.current = accepted;
    setPending(accepted);
    setDialogOpen(true);
  };
  const takeDropRef = useRef(takeDrop);
  takeDropRef.current = takeDrop;

  useEffect(() => {
    const stop = (event: DragEvent) => {
      event.preventDefault();
      event.stopPropagation();
    };
    const onEnter = (event: DragEvent) => {
      stop(event);
      counter.current += 1;
      if (hasFiles(event)) setDragging(true);
    };
    const onLeave = (event: DragEvent) => {
      stop(event);
      counter.current -= 1;
      if (counter.current <= 0) {
        counter.current = 0;
        setDragging(false);
      }
    };
    const onDrop = (event: DragEvent) => {
      stop(event);
      setDragging(false);
      counter.current = 0;
      const paths = Array.from(event.dataTransfer?.files ?? [])
        .map(pathOfFile)
        .filter((path): path is string => typeof path === 'string' && path !== '');
      takeDropRef.current(paths);
    };
    window.addEventListener('dragenter', onEnter);
    window.addEventListener('dragleave', onLeave);
    window.addEventListener('dragover', stop);
    window.addEventListener('drop', onDrop);
    const unlisten = listen<{ paths?: unknown }>(NATIVE_DROP_EVENT, (payload) => {
      setDragging(false);
      counter.current = 0;
      const paths = Array.isArray(payload?.paths) ? payload.paths.filter((p): p is string => typeof p === 'string') : [];
      console.log(`[FileDropZone] native drop: ${JSON.stringify(paths)}`);
      takeDropRef.current(paths);
    });
    return () => {
      window.removeEventListener('dragenter', onEnter);
      window.removeEventListener('dragleave', onLeave);
      window.removeEventListener('dragover', stop);
      window.removeEventListener('drop', onDrop);
      unlisten();
    };
  }, []);

  const closeDialog = () => {
    pendingRef.current = [];
    setPending([]);
    setDialogOpen(false);
  };

  const runChoice = async (action: ImportAction, options: ImportOptions, paths: string[]) => {
    // The dialog is already closed when the choice runs; a drop made while the
    // import works opens it again, and finishing this import must not close that one.
    const close = () => {
      if (pendingRef.current.length === 0 || pendingRef.current === paths) closeDialog();
    };
    try {
      if (action === 'open-with-kiv-data') {
        // Opening a data file belongs to the package work that is not built yet; the dialog does not offer it.
        close();
        return;
      }
      if (action === 'import-with-subtitles') {
        const pair = options.audioPath && options.subtitlePath ? { audioPath: options.audioPath, subtitlePath: options.subtitlePath } : findAudioSubtitlePair(paths);
        if (!pair) return;
        await commands.waitForPaint();
        await importAudioWithSubtitles(pair.audioPath, pair.subtitlePath);
        close();
        return;
      }
      if (paths.length === 0) return;
      if (action === 'audio-only') {
        await commands.waitForPaint();
        await commands.processAudioFiles(importRequest(paths, options.copySourceAudioToLibrary === true));
        close();
        return;
      }
      const files = await applyChannelBoosts(paths, options.channelBoosts);
      const inputs = files.map(buildAudioInputForPath);
      await commands.waitForPaint();
      const id = await commands.processAudioFiles(importRequest(files, options.copySourceAudioToLibrary === true, true));
      await commands.waitForPaint();
      close();
      void startTranscription(id, inputs, setNotice).catch((error: unknown) => console.error('Recipe execution failed:', error));
    } catch (error) {
      console.error('Failed to process dropped files:', error);
      close();
    }
  };

  return (
    <>
      {children}
      {dragging && (
        <div data-testid="drop-overlay" className="pointer-events-none fixed inset-0 z-[300] flex items-center justify-center bg-black/70 backdrop-blur-sm">
          <div className="rounded-2xl border-2 border-dashed border-blue-400 bg-zinc-900/80 px-10 py-8 text-center text-zinc-100">
            <div className="mx-auto mb-3 flex h-14 w-14 animate-pulse items-center justify-center rounded-full bg-blue-500/20">
              <Upload className="text-blue-300" size={28} />
            </div>
            <p className="text-lg font-semibold">Drop Audio Files Here</p>
            <p className="text-sm text-zinc-300">Release to import TRM, MP3, M4A, or WAV files</p>
            <p className="mt-2 flex items-center justify-center gap-1 text-xs text-zinc-400">
              <FileAudio size={12} /> Supported: .trm .mp3 .m4a .wav .srt .vtt
            </p>
          </div>
        </div>
      )}
      {notice && (
        <div role="status" className="fixed bottom-4 left-1/2 z-[250] flex -translate-x-1/2 items-center gap-3 rounded-lg border border-amber-500/40 bg-zinc-900 px-4 py-2 text-sm text-amber-200">
          <span>{notice}</span>
          <button type="button" className="text-zinc-400 hover:text-zinc-100" onClick={() => setNotice(null)}>Dismiss</button>
        </div>
      )}
      <ImportOptionsModal
        isOpen={dialogOpen}
        filePaths={pending}
        onClose={closeDialog}
        onSelect={(action, options) => {
          const paths = pendingRef.current;
          void runChoice(action, options, paths);
        }}
      />
    </>
  );
}
