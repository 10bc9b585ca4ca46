import { FileAudio, Upload } from 'lucide-react';
import { type ReactNode, useCallback, useEffect, useRef, useState } from 'react';
import { Button } from '../components';
import * as commands from '../core/desktopCommands';
import { listenNative, NATIVE_DRAG_EVENT, NATIVE_DROP_EVENT } from '../core/nativeEvents';
import { useRecipeRunner } from '../recipes';
import { findAudioSubtitlePair } from '../transcript';
import { buildAudioInputForPath } from './audioInput';
import { ImportOptionsModal } from './ImportOptionsModal';
import {
  applyChannelBoosts,
  BOOST_FAILED,
  type ImportAction,
  importFailedText,
  type ImportOptions,
  importAudioWithSubtitles,
  importRequest,
  startTranscription,
} from './importFlow';
import { openAudioWithDataFile } from './openAudioWithDataFile';

const ACCEPTED = ['trm', 'mp3', 'm4a', 'wav', 'srt', 'vtt', 'kiv'];

export { NATIVE_DRAG_EVENT, NATIVE_DROP_EVENT };

export const DROP_WITHOUT_PATHS =
  'The dropped files could not be imported: the window did not say where they are on disk. Use Upload Files instead.';
/**
 * In the window the page's own drop has no paths and the shell's native drop
 * brings them, in either order; a drop without paths is reported only when no
 * native drop comes within this time around it.
 */
export const NATIVE_DROP_WAIT_MS = 1000;

const nameExtension = (name: string) => {
  const dot = name.lastIndexOf('.');
  return dot < 0 ? '' : name.slice(dot + 1).toLowerCase();
};

export function acceptedDropPaths(paths: readonly string[]): string[] {
  return paths.filter((path) => ACCEPTED.includes(nameExtension(path)));
}

const hasFiles = (event: DragEvent) => Array.from(event.dataTransfer?.types ?? []).includes('Files');

/** Written to the console when the overlay shows; the window's drag test waits for it. */
export const OVERLAY_SHOWN_LINE = '[FileDropZone] drop overlay shown';

// A file dropped from the operating system carries its full path when the shell
// exposes one; WebKitGTK gives none, and the shell then sends the drop natively.
const pathOfFile = (file: File) => (file as File & { path?: unknown }).path;

export function FileDropZone({ children }: { children: ReactNode }) {
  const [dragging, setDragging] = useState(false);
  const [dialogOpen, setDialogOpen] = useState(false);
  const [pending, setPending] = useState<string[]>([]);
  // Every failure of a drop is told; one flow can meet two (a failed boost, then no transcription).
  const [notices, setNotices] = useState<string[]>([]);
  const notify = useCallback((text: string) => setNotices((shown) => (shown.includes(text) ? shown : [...shown, text])), []);
  const counter = useRef(0);
  // Whether the window shell reported a drag of files over the window that has not left yet.
  const nativeDrag = useRef(false);
  const pendingRef = useRef<string[]>([]);
  const runner = useRecipeRunner();

  const takeDrop = (dropped: readonly string[]) => {
    const accepted = acceptedDropPaths(dropped);
    if (accepted.length === 0) return;
    if (accepted.length === 1 && accepted[0].toLowerCase().endsWith('.kiv')) {
      commands.openTranscriptFromKivPackage(accepted[0]).catch((error: unknown) => {
        console.error('Failed to open dropped .kiv package:', error);
        const text = String(error);
        notify(`Could not open the package: ${text}`);
      });
      return;
    }
    pendingRef.current = accepted;
    setPending(accepted);
    setDialogOpen(true);
  };
  const takeDropRef = useRef(takeDrop);
  takeDropRef.current = takeDrop;

  useEffect(() => {
    let lastNativeDrop = Number.NEGATIVE_INFINITY;
    let waitForPaths: ReturnType<typeof setTimeout> | undefined;
    const withoutPaths = () => notify(DROP_WITHOUT_PATHS);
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
      // WebKitGTK sends leave events all along a native drag; the shell says when that drag really leaves.
      if (counter.current <= 0 && !nativeDrag.current) {
        counter.current = 0;
        setDragging(false);
      }
    };
    const onDrop = (event: DragEvent) => {
      stop(event);
      setDragging(false);
      counter.current = 0;
      const files = Array.from(event.dataTransfer?.files ?? []);
      const paths = files.map(pathOfFile).filter((path): path is string => typeof path === 'string' && path !== '');
      if (paths.length > 0 || files.length === 0) {
        takeDropRef.current(paths);
        return;
      }
      if (Date.now() - lastNativeDrop < NATIVE_DROP_WAIT_MS) return;
      clearTimeout(waitForPaths);
      waitForPaths = setTimeout(withoutPaths, NATIVE_DROP_WAIT_MS);
    };
    const unlistenDrag = listenNative(NATIVE_DRAG_EVENT, (payload) => {
      counter.current = 0;
      nativeDrag.current = payload?.over === true;
      setDragging(nativeDrag.current);
    });
    window.addEventListener('dragenter', onEnter);
    window.addEventListener('dragleave', onLeave);
    window.addEventListener('dragover', stop);
    window.addEventListener('drop', onDrop);
    const unlisten = listenNative(NATIVE_DROP_EVENT, (payload) => {
      nativeDrag.current = false;
      setDragging(false);
      counter.current = 0;
      lastNativeDrop = Date.now();
      clearTimeout(waitForPaths);
      const given: unknown = payload?.paths;
      const paths = Array.isArray(given) ? given.filter((p): p is string => typeof p === 'string' && p !== '') : [];
      console.log(`[FileDropZone] native drop: ${JSON.stringify(paths)}`);
      if (paths.length === 0) withoutPaths();
      else takeDropRef.current(paths);
    });
    return () => {
      clearTimeout(waitForPaths);
      window.removeEventListener('dragenter', onEnter);
      window.removeEventListener('dragleave', onLeave);
      window.removeEventListener('dragover', stop);
      window.removeEventListener('drop', onDrop);
      unlisten();
      unlistenDrag();
    };
  }, [notify]);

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
        if (!options.audioPath) return;
        await commands.waitForPaint();
        await openAudioWithDataFile(options.audioPath);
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
      const files = await applyChannelBoosts(paths, options.channelBoosts, () => notify(BOOST_FAILED));
      const inputs = files.map(buildAudioInputForPath);
      await commands.waitForPaint();
      const id = await commands.processAudioFiles(importRequest(files, options.copySourceAudioToLibrary === true, true));
      await commands.waitForPaint();
      close();
      void startTranscription(id, inputs, notify, runner).catch((error: unknown) => console.error('Recipe execution failed:', error));
    } catch (error) {
      console.error('Failed to process dropped files:', error);
      notify(importFailedText(error));
      close();
    }
  };

  useEffect(() => {
    if (dragging) console.log(OVERLAY_SHOWN_LINE);
  }, [dragging]);

  return (
    <>
      {children}
      {dragging && (
        <div data-testid="drop-overlay" data-layer="drop" className="pointer-events-none fixed inset-0 z-(--layer-drop) flex items-center justify-center bg-black/70 backdrop-blur-sm">
          <div className="rounded-2xl border-2 border-dashed border-blue-400 bg-surface/80 px-10 py-8 text-center text-ink">
            <div className="mx-auto mb-3 flex h-14 w-14 animate-pulse items-center justify-center rounded-full bg-blue-500/20">
              <Upload className="text-blue-300" size={28} />
            </div>
            <p className="text-lg font-semibold">Drop Audio Files Here</p>
            <p className="text-sm text-ink-muted">Release to import TRM, MP3, M4A, or WAV files</p>
            <p className="mt-2 flex items-center justify-center gap-1 text-xs text-ink-subtle">
              <FileAudio size={12} /> Supported: .trm .mp3 .m4a .wav .srt .vtt
            </p>
          </div>
        </div>
      )}
      {notices.length > 0 && (
        <div data-layer="toast" className="fixed bottom-4 left-1/2 z-(--layer-toast) flex max-w-[calc(100vw-2rem)] -translate-x-1/2 flex-col gap-2">
          {notices.map((text) => (
            <div key={text} role="status" className="flex items-center gap-3 rounded-lg border border-amber-500/40 bg-surface px-4 py-2 text-sm text-warning">
              <span className="min-w-0 break-words">{text}</span>
              <Button variant="link" onClick={() => setNotices((shown) => shown.filter((t) => t !== text))}>
                Dismiss
              </Button>
            </div>
          ))}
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
