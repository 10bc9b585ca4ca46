import { act, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { createPageStore, shallowEqual, useStore } from './pageStore';
import { resetPageHeader, setPageHeader, usePageHeader } from './pageStores';

afterEach(() => resetPageHeader());

function counted<P extends object>(view: (props: P) => string) {
  const renders: string[] = [];
  function Counted(props: P) {
    const text = view(props);
    renders.push(text);
    return <p data-testid="view">{text}</p>;
  }
  return { Counted, renders };
}

describe('useStore', () => {
  it('re-renders a view only when the part it selects changes', () => {
    // An inline selector, a new function every render, as views write it.
    const { Counted, renders } = counted(() => usePageHeader((header) => header.title));
    render(<Counted />);
    act(() => setPageHeader({ status: 'Saved', duration: '12:30' }));
    act(() => setPageHeader({ title: 'Proofreader' }));
    expect(renders).toEqual(['Proofreader']);
    act(() => setPageHeader({ title: 'hearing-04.trm' }));
    expect(renders).toEqual(['Proofreader', 'hearing-04.trm']);
    act(() => resetPageHeader());
    expect(screen.getByTestId('view')).toHaveTextContent('Proofreader');
    expect(renders).toHaveLength(3);
  });

  it('compares a built selection with the equality given', () => {
    const store = createPageStore(() => ({ position: 0, playing: false, words: 30_000 }));
    const pick = (record: { position: number; playing: boolean }) => ({ playing: record.playing });
    const plain = counted(() => String(useStore(store, pick).playing));
    const shallow = counted(() => String(useStore(store, pick, shallowEqual).playing));
    render(<><plain.Counted /><shallow.Counted /></>);
    for (let position = 1; position <= 3; position++) act(() => store.replace({ ...store.get(), position }));
    expect(shallow.renders).toEqual(['false']);
    // Without an equality a new object is a change every time.
    expect(plain.renders).toHaveLength(4);
    act(() => store.replace({ ...store.get(), playing: true }));
    expect(shallow.renders).toEqual(['false', 'true']);
  });

  it('stops listening when the view unmounts', () => {
    const store = createPageStore(() => ({ n: 0 }));
    const { Counted, renders } = counted(() => String(useStore(store, (r) => r.n)));
    const { unmount } = render(<Counted />);
    unmount();
    act(() => store.replace({ n: 1 }));
    expect(renders).toEqual(['0']);
  });
});

describe('shallowEqual', () => {
  it.each([
    [{ a: 1, b: 'x' }, { a: 1, b: 'x' }, true],
    [{ a: 1 }, { a: 1, b: undefined }, false],
    [{ a: [1] }, { a: [1] }, false],
    [Number.NaN, Number.NaN, true],
    [null, {}, false],
  ])('%j and %j: %s', (a, b, same) => {
    expect(shallowEqual<unknown>(a, b)).toBe(same);
  });
});
