// Whether the user is typing, or steering a control with the arrow keys: every
// page key handler that must not act while a text field, editable content or
// such a control has the keys asks these.

const TEXT_INPUT_TYPES = new Set(['text', 'search', 'email', 'password', 'url', 'tel', 'number']);

/** True when the element itself takes typed text. */
export function isEditableElement(element: Element): boolean {
  if (element instanceof HTMLElement && element.isContentEditable) return true;
  // jsdom has no isContentEditable; the attribute decides there as in the browser.
  const editable = element.getAttribute('contenteditable');
  if (editable !== null && editable.toLowerCase() !== 'false') return true;
  if (element instanceof HTMLTextAreaElement) return !element.readOnly && !element.disabled;
  if (element instanceof HTMLInputElement) {
    if (element.readOnly || element.disabled) return false;
    return TEXT_INPUT_TYPES.has((element.getAttribute('type') || 'text').toLowerCase());
  }
  return false;
}

/** True when the target is an element that is, or lies inside, an editable element. */
export function isEditableTarget(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  for (let element: Element | null = target; element; element = element.parentElement) {
    if (isEditableElement(element)) return true;
  }
  return false;
}

/** True when the focused element or the event's target lies in an editable context. */
export function isEditableFocusOrTarget(target?: EventTarget | null): boolean {
  return isEditableTarget(document.activeElement) || isEditableTarget(target ?? null);
}

/** The keys a slider, a list or a group of buttons moves by. */
const NAVIGATION_KEYS = new Set(['ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown', 'Home', 'End', 'PageUp', 'PageDown']);

// Controls that take these keys themselves: the browser's own (a range moves its
// value, a select or a radio group its choice) and the widgets that say so by role.
const ARROW_INPUT_TYPES = new Set(['range', 'radio']);
const ARROW_ROLES = ['slider', 'spinbutton', 'listbox', 'menu', 'menubar', 'radiogroup', 'toolbar'].map((role) => `[role="${role}"]`).join(',');

/** True when the target is, or lies inside, a control that uses the arrow keys. */
export function usesArrowKeys(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  if (target instanceof HTMLSelectElement || (target instanceof HTMLInputElement && ARROW_INPUT_TYPES.has(target.type))) return true;
  return target.closest(ARROW_ROLES) !== null;
}

/**
 * True for an arrow, Home, End or Page key without Cmd or Ctrl pressed on a
 * control that uses it: the control owns the press, and page-wide key
 * handlers leave it alone. With Cmd or Ctrl the press stays the page's.
 */
export function controlOwnsKey(press: { key: string; metaKey: boolean; ctrlKey: boolean; target: EventTarget | null }): boolean {
  return NAVIGATION_KEYS.has(press.key) && !press.metaKey && !press.ctrlKey && usesArrowKeys(press.target);
}

/** Takes the focus out of a text field or editable content, so page keys act again. */
export function blurEditableFocus(): void {
  const focused = document.activeElement;
  if (focused instanceof HTMLElement && isEditableTarget(focused)) focused.blur();
}

/**
 * Capture-phase key-down guard: Backspace outside a text field would navigate
 * back in the web view; prevent it there and leave every other key alone.
 */
export function guardBackspace(event: KeyboardEvent): void {
  if (event.key !== 'Backspace' || event.defaultPrevented) return;
  if (isEditableFocusOrTarget(event.target)) return;
  event.preventDefault();
}
