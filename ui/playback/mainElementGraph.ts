// The one audio graph of the page's main audio element. A media element can
// be a graph's source only once in its life, and from then on it is heard
// only through that graph; so the level meter (where the web view cannot
// capture the element, as in WebKitGTK) and the single-file channel mixer
// share this graph instead of each attaching the element.
//
// The graph is never closed while its element lives: a closed graph would
// leave the element silent for good. Users tap the heard signal or take the
// route between source and output, and give it back when they go.

export interface MainElementGraph {
  readonly context: AudioContext;
  readonly element: HTMLMediaElement;
  /** The element as the graph's source. */
  readonly source: MediaElementAudioSourceNode;
  /**
   * Feeds `node` with what is heard; the returned function ends the tap.
   * A tap is never connected to the speakers.
   */
  tap(node: AudioNode): () => void;
  /**
   * Routes the source through a chain of the caller's instead of straight to
   * the output: `connect` wires `source` into the chain and the chain into
   * `output`. One route at a time; a new one replaces the old. The returned
   * function restores the straight path if this route is still in place.
   */
  route(connect: (source: AudioNode, output: AudioNode) => void, disconnect: () => void): () => void;
  /** Resumes a suspended context (it starts suspended until the user plays). */
  resume(): Promise<void>;
}

type ContextFactory = () => AudioContext;

const graphs = new WeakMap<HTMLMediaElement, MainElementGraph>();

let createContext: ContextFactory = () => new AudioContext();

/** For page tests: the factory of the graphs' contexts. */
export function setMainGraphContextFactory(factory: ContextFactory | null): void {
  createContext = factory ?? (() => new AudioContext());
}

/** The element's graph if one was built; never builds one. */
export function existingMainElementGraph(element: HTMLMediaElement): MainElementGraph | null {
  return graphs.get(element) ?? null;
}

/** The element's graph, built on first use and the same object ever after. Throws when the web view refuses. */
export function mainElementGraph(element: HTMLMediaElement): MainElementGraph {
  const known = graphs.get(element);
  if (known) return known;

  const context = createContext();
  let source: MediaElementAudioSourceNode;
  try {
    source = context.createMediaElementSource(element);
  } catch (error) {
    context.close().catch(() => {});
    throw error;
  }
  // Everything heard passes this node, so a tap here measures the channel mix too.
  const output = context.createGain();
  output.connect(context.destination);
  // A tap must be pulled through the graph without being heard twice.
  const sink = context.createGain();
  sink.gain.value = 0;
  sink.connect(context.destination);
  source.connect(output);

  let routeId = 0;
  let undoRoute: (() => void) | null = null;

  const resume = async () => {
    if (context.state === 'suspended') await context.resume();
  };
  // The element may start playing before any user of the graph is around to resume it.
  element.addEventListener('play', () => {
    resume().catch(() => {});
  });

  const graph: MainElementGraph = {
    context,
    element,
    source,
    tap(node) {
      output.connect(node);
      node.connect(sink);
      return () => {
        try {
          output.disconnect(node);
        } catch {
          // Already apart.
        }
        try {
          node.disconnect(sink);
        } catch {
          // Already apart.
        }
      };
    },
    route(connect, disconnect) {
      undoRoute?.();
      source.disconnect();
      const id = ++routeId;
      connect(source, output);
      const undo = () => {
        disconnect();
        source.disconnect();
        source.connect(output);
      };
      undoRoute = undo;
      return () => {
        if (id !== routeId || undoRoute !== undo) return;
        undoRoute = null;
        undo();
      };
    },
    resume,
  };
  graphs.set(element, graph);
  return graph;
}
