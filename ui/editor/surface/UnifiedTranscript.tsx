// The transcript as one surface: a column of speaker segments, each a header
// and an editor of its visible words, beside a gutter of start times. Edits
// and Enter splits go into the whole word list as it stands when they land,
// not as it stood when the segment last rendered, so a confirmation or a
// rename in between survives. One ticker hands the playhead to the segments
// every 100 ms; the listen trail follows the shared position itself, outside
// rendering, and hands the host a new list only when a word changes. Each
// block reads its words through the document's `followBlock`, so a
// confirmation re-renders the block it touched and nothing list-wide.

import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { type ReadableStore, useStore } from '../../core/pageStore';
import { type AudioSyncValue, useAudioSyncSelector, useAudioSyncStore } from '../../playback';
import { type EditorWord, previewRetime, retimeEditedText, splitWordsAtCaret } from '../../transcript';
import { ActiveWordCard } from './ActiveWordCard';
import { BlockWords, type BlockWordsSource } from '../document/blockWords';
import { blockChannel, buildBlocks, type EditorBlock, locateWords, replaceWords, sameText, type SpeakerParagraph, tailLabelFor } from '../document/blocks';
import { ProofreadSegment, type SegmentActions } from './ProofreadSegment';
import { type RenameScope, SegmentHeader } from './SegmentHeader';
import { SegmentNavigationProvider, useSegmentNavigation } from './SegmentNavigation';
import { HighlightTicker } from './highlight';
import { ListenTrail } from './listenTrail';
import { afterPaint, BLOCK_GROUP_ATTRIBUTE, SurfaceContext, SurfaceObservers, type SurfaceServices, useSurface } from './surfaceObservers';
import { TranscriptGutter } from './TranscriptGutter';
import { useScrollToPlayhead, useWaveformFollowsText } from './transcriptViewport';

export interface WordClickInfo {
  /** The block's `rowStart`. */
  blockFirstWordStart: number;
  blockIndex: number;
}

export interface SpeakerRenameRequest {
  newLabel: string;
  scope: RenameScope;
  /** The block's dominant channel, or none. */
  channelIndex: number | null;
  originalLabel: string;
  /** Positions of the block's visible words in the whole list. */
  globalWordIndices: number[];
}

export interface UnifiedTranscriptProps<W extends EditorWord = EditorWord> {
  words: readonly W[];
  /**
   * The document `words` come from; the blocks follow their words through it.
   * Without one the surface follows `words` itself, one render later.
   */
  document?: BlockWordsSource | null;
  /** Replaces the page's word list without saving it. */
  setLocalWords: (words: W[]) => void;
  /** Replaces the page's word list and saves it. */
  onWordsChange: (words: W[]) => void;
  speakerParagraphs: readonly SpeakerParagraph<W>[];
  /** The channels whose words show; none means every channel. */
  enabledChannelIndices?: readonly number[] | null;
  onWordClick?: (event: MouseEvent, start: number, end: number, info: WordClickInfo) => void;
  onSpeakerRenameFromTranscript?: (request: SpeakerRenameRequest) => void;
  /** The channel the playhead is on, lent to the header of a block without channels. */
  playheadChannelHint?: ReadableStore<number | null> | null;
  channelLabels?: readonly (string | null | undefined)[] | null;
  /** The words each segment's highlighting follows while it is edited (none: the block's own). */
  onSegmentPreview?: (blockIndex: number, words: readonly W[] | null) => void;
  /** Confirms words as they are heard, and shows confirmed words as heard (default on). */
  listenTrailEnabled?: boolean;
  /** Shows the active word card (default off). */
  showWordTimings?: boolean;
  /** The waveform follows the blocks in view (default on). */
  linkWaveformToVisibleTranscript?: boolean;
}

interface HeaderOptions {
  playheadChannelHint?: ReadableStore<number | null> | null;
  channelLabels?: readonly (string | null | undefined)[] | null;
  onSpeakerRenameFromTranscript?: (request: SpeakerRenameRequest) => void;
  /** The latest whole word list, read when a rename is asked for. */
  words: { current: readonly EditorWord[] };
  /** Where each block reads its words as they stand now. */
  blockWords: BlockWordsSource;
}

// What a header with a channel of its own follows instead of the playhead: nothing.
const NO_HINT: ReadableStore<null> = { subscribe: () => () => {}, get: () => null };
const pickHint = (hint: number | null) => hint;

// A playhead inside the block lends its channel hint to a block without channels.
// Only such a block follows the hint and the playhead; the others, nearly all, follow neither.
function BlockHeader({ block, options }: { block: EditorBlock; options: HeaderOptions }) {
  const { playheadChannelHint, channelLabels, onSpeakerRenameFromTranscript } = options;
  const own = blockChannel(block.visibleWords);
  const hint = useStore<number | null, number | null>(own === null && playheadChannelHint ? playheadChannelHint : NO_HINT, pickHint);
  const sync = useAudioSyncStore();
  const holdsPlayhead = useCallback((state: AudioSyncValue | null) => state !== null && block.rowStart <= state.currentTime && state.currentTime <= block.rowEnd, [block]);
  const inside = useStore<AudioSyncValue | null, boolean>(typeof hint === 'number' ? sync : NO_HINT, holdsPlayhead);
  const channel = own ?? (inside ? hint : null);
  const latestWords = options.words;
  const onRename = onSpeakerRenameFromTranscript
    ? (newLabel: string, scope: RenameScope) =>
        onSpeakerRenameFromTranscript({
          newLabel,
          scope,
          channelIndex: channel,
          originalLabel: block.speaker,
          globalWordIndices: locateWords(latestWords.current, block.visibleWords),
        })
    : undefined;
  return <SegmentHeader speaker={block.speaker} channel={channel} channelLabels={channelLabels} onRename={onRename} />;
}

// Room above a block scrolled into view: the navigation bar and the sticky player.
const SCROLL_MARGIN = 'calc(var(--app-navbar-height, 64px) + var(--proofreader-sticky-height, 0px) + 12px)';

// Contained, a block's change is laid out and painted without the browser
// walking the thousands of other blocks' words on every key; nothing inside a
// block draws outside it (menus go to the document's body).
const BLOCK_STYLE = { scrollMarginTop: SCROLL_MARGIN, contain: 'layout paint' } as const;

const pickWords = (words: readonly EditorWord[]) => words;

const Block = memo(function Block({ block, blockIndex, editorKey, actions, options }: {
  block: EditorBlock;
  blockIndex: number;
  editorKey: string;
  actions: SegmentActions;
  options: HeaderOptions;
}) {
  const { activeBlockIndex, notifyBlur } = useSegmentNavigation();
  const { observers } = useSurface();
  const section = useRef<HTMLElement>(null);
  useEffect(() => observers.watchInView(section.current!), [observers]);
  const focused = activeBlockIndex === blockIndex;
  // The block as laid out, with its words as they stand now: a confirmation wakes this block alone.
  const follow = useMemo(() => options.blockWords.followBlock(block.visibleWords), [options.blockWords, block.visibleWords]);
  const words = useStore(follow, pickWords);
  const live = useMemo(() => (words === block.visibleWords ? block : { ...block, visibleWords: words }), [block, words]);
  return (
    <section
      ref={section}
      // Escape in the segment leaves the focus here, on the block.
      tabIndex={-1}
      onBlur={(event) => {
        if (!(event.relatedTarget instanceof Node && event.currentTarget.contains(event.relatedTarget))) notifyBlur(blockIndex);
      }}
      data-proofreader-block-index={blockIndex}
      data-row-start={block.rowStart}
      data-row-end={block.rowEnd}
      style={BLOCK_STYLE}
      className={`rounded-md px-3 py-2 ${focused ? 'outline-2 outline-link' : ''}`}
    >
      <BlockHeader block={live} options={options} />
      {live.visibleWords.length > 0 ? (
        <ProofreadSegment block={live} blockIndex={blockIndex} editorKey={editorKey} actions={actions} />
      ) : (
        <p className="text-sm text-ink-muted">No words in this segment.</p>
      )}
    </section>
  );
});

/**
 * The editor identity of each block: its key, or the identity of the segment
 * whose own commit gave the block its first word, so a segment keeps its
 * editor (text, caret, undo) when its commit changes the block's times.
 */
function useEditorKeys(blocks: readonly EditorBlock[], carried: Map<string, EditorWord>): string[] {
  const known = useRef(new Map<string, string>());
  const keys = useMemo(() => {
    const taken = new Set<string>();
    return blocks.map((block) => {
      const first = block.visibleWords[0];
      let key = known.current.get(block.refKey);
      if (key === undefined || taken.has(key)) {
        key = [...carried].find(([origin, word]) => word === first && !taken.has(origin))?.[0] ?? block.refKey;
      }
      if (taken.has(key)) key = `${block.refKey}~${taken.size}`;
      taken.add(key);
      return key;
    });
  }, [blocks, carried]);
  useLayoutEffect(() => {
    known.current = new Map(blocks.map((block, i) => [block.refKey, keys[i]]));
    carried.clear();
  }, [blocks, keys, carried]);
  return keys;
}

const sameWords = (a: readonly EditorWord[], b: readonly EditorWord[]) => a === b || (a.length === b.length && a.every((word, i) => word === b[i]));

/**
 * The blocks, each the previous render's block object when its key, label and
 * words are the same objects: a confirmation then re-renders one segment, not all.
 */
function useStableBlocks<W extends EditorWord>(
  speakerParagraphs: readonly SpeakerParagraph<W>[],
  enabledChannelIndices: readonly number[] | null | undefined,
): EditorBlock<W>[] {
  const previous = useRef(new Map<string, EditorBlock<W>>());
  const blocks = useMemo(() => {
    const built = buildBlocks(speakerParagraphs, enabledChannelIndices);
    return built.map((block) => {
      const before = previous.current.get(block.refKey);
      return before && before.speaker === block.speaker && before.paragraphStartSec === block.paragraphStartSec && sameWords(before.visibleWords, block.visibleWords)
        ? before
        : block;
    });
  }, [speakerParagraphs, enabledChannelIndices]);
  useLayoutEffect(() => {
    previous.current = new Map(blocks.map((block) => [block.refKey, block]));
  }, [blocks]);
  return blocks;
}

export function UnifiedTranscript<W extends EditorWord>(props: UnifiedTranscriptProps<W>) {
  const { words, document: wordDocument, speakerParagraphs, enabledChannelIndices, listenTrailEnabled = true, showWordTimings = false, linkWaveformToVisibleTranscript = true } = props;
  const blocks = useStableBlocks(speakerParagraphs, enabledChannelIndices);
  const carried = useRef(new Map<string, EditorWord>()).current;
  const editorKeys = useEditorKeys(blocks as readonly EditorBlock[], carried);

  const latest = useRef({ props, blocks, words });
  useLayoutEffect(() => {
    latest.current = { props, blocks, words };
  });
  const isPlaying = useAudioSyncSelector((sync) => sync.isPlaying);
  const playing = useRef(isPlaying);
  playing.current = isPlaying;
  const sync = {
    play: useAudioSyncSelector((s) => s.play),
    pause: useAudioSyncSelector((s) => s.pause),
    setSelection: useAudioSyncSelector((s) => s.setSelection),
  };
  const syncRef = useRef(sync);
  syncRef.current = sync;

  const actions = useMemo<SegmentActions>(() => {
    // The block's words as they stand in the latest list, a confirmation or rename since included.
    const current = (block: EditorBlock) => {
      const list = latest.current.words as readonly EditorWord[];
      const indices = locateWords(list, block.visibleWords);
      return { list, indices, template: indices.map((i) => list[i]) };
    };
    const publish = (list: EditorWord[]) => {
      latest.current.words = list as W[];
      latest.current.props.setLocalWords(list as W[]);
      latest.current.props.onWordsChange(list as W[]);
    };

    return {
      preview: (block, text) => previewRetime(text, block.visibleWords, { speakerOverride: block.speaker }),
      commit(editorKey, block, text) {
        const { list, indices, template } = current(block);
        const next = retimeEditedText(text, template, { speakerOverride: block.speaker });
        if (sameText(next, template)) return null;
        if (next.length > 0) carried.set(editorKey, next[0]);
        publish(replaceWords(list, indices, next));
        return next;
      },
      split(block, blockIndex, text, caret) {
        const { list, indices, template } = current(block);
        const tail = tailLabelFor(latest.current.props.speakerParagraphs as readonly SpeakerParagraph[], block.rowStart);
        const next = splitWordsAtCaret(template, text, caret, tail);
        let anchor: EditorWord | undefined;
        let handedOver = false;
        if (next && next.length > 0) {
          publish(replaceWords(list, indices, next));
          syncRef.current.setSelection(null, 'text');
          // The tail runs back from the end to the marked word before the caret.
          let from = next.length;
          while (from > 0 && next[from - 1].speaker === tail) from--;
          anchor = next[from];
          handedOver = from === 0;
        }
        // The segment after this one once the split has rendered: the tail's,
        // or, when the whole segment went to the previous speaker, the one after it.
        requestAnimationFrame(() => {
          const { blocks: now } = latest.current;
          const holding = anchor ? now.findIndex((b) => (b.visibleWords as readonly EditorWord[]).includes(anchor)) : -1;
          const target = holding < 0 ? blockIndex + 1 : handedOver ? holding + 1 : holding;
          navigationRef.current?.focusBlock(target, 'start');
        });
      },
      togglePlayback() {
        const { setSelection, play, pause } = syncRef.current;
        setSelection(null, 'double-space-segment');
        if (playing.current) pause('double-space-segment');
        else play('double-space-segment');
      },
      wordClick(event, word, block, blockIndex) {
        latest.current.props.onWordClick?.(event, word.start, word.end, { blockFirstWordStart: block.rowStart, blockIndex });
      },
      showPreview(blockIndex, previewWords) {
        latest.current.props.onSegmentPreview?.(blockIndex, previewWords as readonly W[] | null);
      },
    };
  }, [carried]);

  const navigationRef = useRef<ReturnType<typeof useSegmentNavigation> | null>(null);

  // The ticker and the observers live as long as the surface.
  const store = useAudioSyncStore();
  const scheduleViewCheck = useRef<() => void>(() => {});
  const [services] = useState<SurfaceServices>(() => ({ ticker: new HighlightTicker(store), observers: new SurfaceObservers(() => scheduleViewCheck.current()) }));
  useEffect(() => {
    services.ticker.start();
    return () => {
      services.ticker.stop();
      services.observers.disconnect();
    };
  }, [services]);
  useEffect(() => {
    services.ticker.listenTrail = listenTrailEnabled;
  }, [services, listenTrailEnabled]);

  useListenTrail(listenTrailEnabled, words, latest);

  // Without the document, the surface follows the list it is handed.
  const [ownBlockWords] = useState(() => new BlockWords());
  const blockWords = wordDocument ?? ownBlockWords;
  useLayoutEffect(() => {
    if (!wordDocument) ownBlockWords.update(words);
  }, [wordDocument, ownBlockWords, words]);

  const wordsRef = useRef<readonly EditorWord[]>(words);
  wordsRef.current = words;
  const { playheadChannelHint, onSpeakerRenameFromTranscript } = props;
  const channelLabels = useSameLabels(props.channelLabels);
  const headerOptions = useMemo<HeaderOptions>(
    () => ({ playheadChannelHint, channelLabels, onSpeakerRenameFromTranscript, words: wordsRef, blockWords }),
    [playheadChannelHint, channelLabels, onSpeakerRenameFromTranscript, blockWords],
  );

  const allGroups = useMemo(() => blockGroups(blocks as readonly EditorBlock[]), [blocks]);
  const { all, whenComplete } = useSecondPass(blocks.length);
  const groups = useMemo(() => (all ? allGroups : allGroups.filter((group) => group.from < FIRST_PASS_BLOCKS)), [all, allGroups]);
  const shownBlocks = all || groups.length === 0 ? blocks : blocks.slice(0, groups[groups.length - 1].to);

  const body = useRef<HTMLDivElement>(null);
  useScrollToPlayhead(body, blocks as readonly EditorBlock[], services, whenComplete);
  useWaveformFollowsText(linkWaveformToVisibleTranscript, services, scheduleViewCheck, body);

  if (blocks.length === 0) return <p className="text-sm text-ink-muted">No words in this transcript.</p>;
  return (
    <SurfaceContext.Provider value={services}>
      <SegmentNavigationProvider blockCount={blocks.length}>
        <NavigationHandle target={navigationRef} />
        <div data-proofreader-unified-transcript="true" className="flex">
          <TranscriptGutter blocks={shownBlocks as readonly EditorBlock[]} body={body} />
          {/* Block flow, not a flex column: a change in one block is then laid out without running the flex algorithm over all of them. */}
          <div ref={body} className="min-w-0 flex-1 space-y-1">
            {groups.map((group) => (
              <div key={group.key} {...{ [BLOCK_GROUP_ATTRIBUTE]: group.key }} className="space-y-1">
                {blocks.slice(group.from, group.to).map((block, k) => {
                  const i = group.from + k;
                  return <Block key={editorKeys[i]} block={block as EditorBlock} blockIndex={i} editorKey={editorKeys[i]} actions={actions} options={headerOptions} />;
                })}
              </div>
            ))}
          </div>
        </div>
        {showWordTimings && <ActiveWordCard words={words} blocks={blocks as readonly EditorBlock[]} />}
      </SegmentNavigationProvider>
    </SurfaceContext.Provider>
  );
}

// The labels as the previous render had them while they read the same: a new
// array of the same names would otherwise re-render every block's header.
function useSameLabels(labels: readonly (string | null | undefined)[] | null | undefined) {
  const kept = useRef(labels);
  const previous = kept.current;
  const same = previous === labels || (!!previous && !!labels && previous.length === labels.length && previous.every((label, i) => label === labels[i]));
  if (!same) kept.current = labels;
  return kept.current;
}

/**
 * The blocks of the open's first paint: the groups holding these first ones,
 * more than a screen and the attach margin below it hold. The rest follow in
 * the task after that paint, so a long hearing's text shows without waiting
 * for React and the browser to build and lay out its thousands of blocks.
 */
const FIRST_PASS_BLOCKS = 40;

/**
 * Whether the surface shows all its `count` blocks yet, and a promise of the
 * moment it does (for a scroll whose target may still be missing). Once all
 * have shown, a list growing later shows whole at once.
 */
function useSecondPass(count: number): { all: boolean; whenComplete: () => Promise<void> } {
  const [complete, setComplete] = useState(false);
  const all = complete || count <= FIRST_PASS_BLOCKS;
  const waiting = useRef<(() => void)[]>([]);
  const shownAll = useRef(all);
  useEffect(() => {
    if (complete || count === 0) return;
    if (count <= FIRST_PASS_BLOCKS) {
      setComplete(true);
      return;
    }
    let live = true;
    afterPaint(() => live && setComplete(true));
    return () => {
      live = false;
    };
  }, [complete, count]);
  useLayoutEffect(() => {
    shownAll.current = all;
    if (all) for (const resolve of waiting.current.splice(0)) resolve();
  }, [all]);
  const whenComplete = useCallback(() => (shownAll.current ? Promise.resolve() : new Promise<void>((resolve) => waiting.current.push(resolve))), []);
  return { all, whenComplete };
}

/** The stretch of the hearing whose blocks stand in one group. */
const GROUP_SPAN_SEC = 120;

/**
 * The blocks in groups by the stretch of the hearing they start in, each the
 * run `from`..`to` of the blocks. By time rather than by count, so a split or
 * a merge moves no block of the other stretches into another group, where
 * React would make its segment afresh.
 */
function blockGroups(blocks: readonly EditorBlock[]): { key: string; from: number; to: number }[] {
  const groups: { key: string; from: number; to: number }[] = [];
  const used = new Set<string>();
  let open: { key: string; from: number; to: number } | null = null;
  let stretch = Number.NaN;
  blocks.forEach((block, i) => {
    const at = Number.isFinite(block.rowStart) ? Math.floor(block.rowStart / GROUP_SPAN_SEC) : 0;
    if (open && at === stretch) {
      open.to = i + 1;
      return;
    }
    stretch = at;
    let key = `s${at}`;
    // Blocks out of time order can come back to a stretch already grouped.
    for (let n = 1; used.has(key); n++) key = `s${at}-${n}`;
    used.add(key);
    open = { key, from: i, to: i + 1 };
    groups.push(open);
  });
  return groups;
}

const nowIso = () => new Date().toISOString();

/**
 * The listen trail over the shared position: evaluated on every change of the
 * playhead or the play state and of the word list; confirmations go to
 * `setLocalWords` alone. Switching the trail on starts it afresh.
 */
function useListenTrail<W extends EditorWord>(
  enabled: boolean,
  words: readonly W[],
  latest: { current: { props: UnifiedTranscriptProps<W>; words: readonly W[] } },
): void {
  const store = useAudioSyncStore();
  const [trail] = useState(() => new ListenTrail());
  const evaluate = useRef(() => {});

  useEffect(() => {
    if (!enabled) return;
    trail.clear();
    let time = Number.NaN;
    let playing = false;
    const run = () => {
      const sync = store.get();
      time = sync.currentTime;
      playing = sync.isPlaying;
      const next = trail.evaluate(latest.current.words, time, playing, nowIso);
      if (!next) return;
      latest.current.words = next;
      latest.current.props.setLocalWords(next);
    };
    evaluate.current = run;
    run();
    const unsubscribe = store.subscribe(() => {
      const sync = store.get();
      if (sync.currentTime !== time || sync.isPlaying !== playing) run();
    });
    return () => {
      unsubscribe();
      evaluate.current = () => {};
    };
  }, [enabled, store, trail, latest]);

  useEffect(() => {
    evaluate.current();
  }, [words]);
}

// Hands the surface's navigation to the split, which runs outside rendering.
function NavigationHandle({ target }: { target: { current: ReturnType<typeof useSegmentNavigation> | null } }) {
  const navigation = useSegmentNavigation();
  useLayoutEffect(() => {
    target.current = navigation;
  });
  return null;
}

