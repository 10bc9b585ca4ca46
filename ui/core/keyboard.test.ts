import { afterEach, describe, expect, it } from 'vitest';
import { blurEditableFocus, controlOwnsKey, guardBackspace, isEditableElement, isEditableFocusOrTarget, isEditableTarget } from './keyboard';

function mount(html: string): HTMLElement {
  document.body.innerHTML = html;
  return document.body.querySelector('[data-probe]') as HTMLElement;
}

afterEach(() => {
  document.body.innerHTML = '';
});

describe('editable elements', () => {
  it.each([
    ['<input data-probe>', true],
    ['<input data-probe type="">', true],
    ['<input data-probe type="TEXT">', true],
    ['<input data-probe type="search">', true],
    ['<input data-probe type="email">', true],
    ['<input data-probe type="password">', true],
    ['<input data-probe type="url">', true],
    ['<input data-probe type="tel">', true],
    ['<input data-probe type="number">', true],
    ['<input data-probe type="checkbox">', false],
    ['<input data-probe type="range">', false],
    ['<input data-probe type="date">', false],
    ['<input data-probe readonly>', false],
    ['<input data-probe disabled>', false],
    ['<textarea data-probe></textarea>', true],
    ['<textarea data-probe readonly></textarea>', false],
    ['<textarea data-probe disabled></textarea>', false],
    ['<div data-probe contenteditable="true"></div>', true],
    ['<div data-probe contenteditable=""></div>', true],
    ['<div data-probe contenteditable="false"></div>', false],
    ['<button data-probe></button>', false],
    ['<div data-probe></div>', false],
  ])('%s → %s', (html, editable) => {
    expect(isEditableElement(mount(html))).toBe(editable);
  });

  it('counts the inside of editable content as editable, and nothing that is not an element', () => {
    const span = mount('<div contenteditable="true"><p><span data-probe>word</span></p></div>');
    expect(isEditableElement(span)).toBe(false);
    expect(isEditableTarget(span)).toBe(true);
    expect(isEditableTarget(null)).toBe(false);
    expect(isEditableTarget(window)).toBe(false);
    expect(isEditableTarget(document)).toBe(false);
  });

  it('asks the focused element as well as the target', () => {
    const input = mount('<input data-probe><button>b</button>');
    const button = document.querySelector('button')!;
    expect(isEditableFocusOrTarget(button)).toBe(false);
    input.focus();
    expect(isEditableFocusOrTarget(button)).toBe(true);
    blurEditableFocus();
    expect(document.activeElement).toBe(document.body);
    button.focus();
    blurEditableFocus();
    expect(document.activeElement).toBe(button);
  });
});

describe('controls that own the arrow keys', () => {
  const press = (target: EventTarget | null, key = 'ArrowLeft', modifiers: { metaKey?: boolean; ctrlKey?: boolean } = {}) =>
    controlOwnsKey({ key, metaKey: false, ctrlKey: false, target, ...modifiers });

  it.each([
    ['a range', '<input data-probe type="range">', true],
    ['a radio button', '<input data-probe type="radio">', true],
    ['a select', '<select data-probe><option>a</option></select>', true],
    ['a custom slider', '<div data-probe role="slider" tabindex="0"></div>', true],
    ['a button of a toolbar', '<div role="toolbar"><button data-probe>0:05</button></div>', true],
    ['an entry of a menu', '<div role="menu"><button data-probe role="menuitem">Copy</button></div>', true],
    ['a plain button', '<button data-probe>b</button>', false],
    ['a checkbox', '<input data-probe type="checkbox">', false],
    ['a button of a tab list', '<div role="tablist"><button data-probe role="tab">Audio</button></div>', false],
    ['the page itself', '<div data-probe></div>', false],
  ])('an arrow on %s: owned %s', (_label, html, owned) => {
    expect(press(mount(html))).toBe(owned);
  });

  it('owns the arrows, Home, End and the Page keys without Cmd or Ctrl, and no other key', () => {
    const range = mount('<input data-probe type="range">');
    expect(['ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown', 'Home', 'End', 'PageUp', 'PageDown'].map((key) => press(range, key))).toEqual(Array(8).fill(true));
    expect([press(range, 'j'), press(range, ' '), press(range, 'ArrowUp', { ctrlKey: true }), press(range, 'ArrowLeft', { metaKey: true })]).toEqual([false, false, false, false]);
    expect(press(null)).toBe(false);
    expect(press(window)).toBe(false);
  });
});

describe('the Backspace guard', () => {
  function press(target: HTMLElement, key = 'Backspace', preventedBefore = false): boolean {
    const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true });
    if (preventedBefore) event.preventDefault();
    target.dispatchEvent(event);
    return event.defaultPrevented;
  }

  it.each([
    ['a checkbox', '<input data-probe type="checkbox">', true],
    ['a button', '<button data-probe>b</button>', true],
    ['a read-only text field', '<input data-probe readonly>', true],
    ['a disabled text area', '<textarea data-probe disabled></textarea>', true],
    ['the page itself', '<div data-probe></div>', true],
    ['a text field', '<input data-probe>', false],
    ['a number field', '<input data-probe type="number">', false],
    ['editable content', '<div data-probe contenteditable="true"></div>', false],
    ['a child of editable content', '<div contenteditable="true"><b data-probe>x</b></div>', false],
  ])('Backspace on %s: prevented %s', (_label, html, prevented) => {
    const target = mount(html);
    document.addEventListener('keydown', guardBackspace, true);
    try {
      expect(press(target)).toBe(prevented);
    } finally {
      document.removeEventListener('keydown', guardBackspace, true);
    }
  });

  it('passes other keys, and leaves an already prevented Backspace alone', () => {
    const target = mount('<div data-probe></div>');
    const seen: boolean[] = [];
    const guard = (event: KeyboardEvent) => {
      guardBackspace(event);
      seen.push(event.defaultPrevented);
    };
    document.addEventListener('keydown', guard, true);
    try {
      expect(press(target, 'a')).toBe(false);
      expect(press(target, 'Delete')).toBe(false);
      press(target, 'Backspace', true);
      expect(seen).toEqual([false, false, true]);
    } finally {
      document.removeEventListener('keydown', guard, true);
    }
  });

  it('lets Backspace through while a text field has the focus, whatever the target', () => {
    const input = mount('<input data-probe><div id="other"></div>');
    input.focus();
    document.addEventListener('keydown', guardBackspace, true);
    try {
      expect(press(document.getElementById('other')!)).toBe(false);
    } finally {
      document.removeEventListener('keydown', guardBackspace, true);
    }
  });
});
