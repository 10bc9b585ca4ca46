import { afterEach, describe, expect, it } from 'vitest';
import { existingMainElementGraph, mainElementGraph, setMainGraphContextFactory } from './mainElementGraph';

// A graph that records its wiring as "from->to" lines and, like the web
// view, refuses a second source for one media element.
class FakeNode {
  constructor(
    readonly name: string,
    private readonly wires: Set<string>,
  ) {}
  gain = { value: 1 };
  connect(to: FakeNode) {
    this.wires.add(`${this.name}->${to.name}`);
    return to;
  }
  disconnect(to?: FakeNode) {
    for (const wire of [...this.wires]) if (wire.startsWith(`${this.name}->`) && (!to || wire === `${this.name}->${to.name}`)) this.wires.delete(wire);
  }
}

const attached = new WeakSet<HTMLMediaElement>();

class FakeContext {
  readonly wires = new Set<string>();
  state = 'suspended';
  private count = 0;
  readonly destination = new FakeNode('speakers', this.wires);
  createMediaElementSource(element: HTMLMediaElement) {
    if (attached.has(element)) throw new DOMException('already a source', 'InvalidStateError');
    attached.add(element);
    return new FakeNode('element', this.wires);
  }
  createGain() {
    return new FakeNode(`gain${this.count++}`, this.wires);
  }
  async resume() {
    this.state = 'running';
  }
  async close() {}
}

const contexts: FakeContext[] = [];
setMainGraphContextFactory(() => {
  const context = new FakeContext();
  contexts.push(context);
  return context as unknown as AudioContext;
});

afterEach(() => {
  contexts.length = 0;
});

describe('the main element graph', () => {
  it('is built once per element and handed out again, so the element is never attached twice', () => {
    const element = document.createElement('audio');
    expect(existingMainElementGraph(element)).toBeNull();
    const first = mainElementGraph(element);
    expect(mainElementGraph(element)).toBe(first);
    expect(existingMainElementGraph(element)).toBe(first);
    expect(contexts).toHaveLength(1);
    // Another element has a graph of its own.
    expect(mainElementGraph(document.createElement('audio'))).not.toBe(first);
  });

  it('plays straight to the speakers, hands a route over and takes the straight path back', () => {
    const graph = mainElementGraph(document.createElement('audio'));
    const { wires } = contexts[0];
    const output = [...wires].find((wire) => wire.startsWith('element->'))!.slice('element->'.length);
    expect(wires.has(`${output}->speakers`)).toBe(true);

    const splitter = new FakeNode('splitter', wires);
    const release = graph.route(
      (source, out) => {
        source.connect(splitter as unknown as AudioNode);
        splitter.connect(out as unknown as FakeNode);
      },
      () => splitter.disconnect(),
    );
    expect([...wires].filter((wire) => wire.startsWith('element->'))).toEqual(['element->splitter']);
    expect(wires.has(`splitter->${output}`)).toBe(true);

    release();
    expect([...wires].filter((wire) => wire.startsWith('element->') || wire.startsWith('splitter->'))).toEqual([`element->${output}`]);
    // A second release of the same route, after a newer one took over, leaves the newer in place.
    const newer = graph.route((source) => source.connect(splitter as unknown as AudioNode), () => splitter.disconnect());
    release();
    expect(wires.has('element->splitter')).toBe(true);
    newer();
  });

  it('feeds a tap from what is heard without sending the tap to the speakers, and ends it', () => {
    const graph = mainElementGraph(document.createElement('audio'));
    const { wires } = contexts[0];
    const analyser = new FakeNode('analyser', wires);
    const untap = graph.tap(analyser as unknown as AudioNode);
    const into = [...wires].filter((wire) => wire.endsWith('->analyser'));
    expect(into).toHaveLength(1);
    expect(wires.has('analyser->speakers')).toBe(false);
    untap();
    expect([...wires].some((wire) => wire.includes('analyser'))).toBe(false);
  });

  it('resumes its context when the element starts playing', async () => {
    const element = document.createElement('audio');
    mainElementGraph(element);
    element.dispatchEvent(new Event('play'));
    await Promise.resolve();
    expect(contexts[0].state).toBe('running');
  });
});
