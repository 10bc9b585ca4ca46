import { fireEvent, render, screen } from '@testing-library/react';
import { useRef, useState } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { Menu, MenuItem } from './Menu';

function Row({ onCopy = () => {} }: { onCopy?: () => void }) {
  const [open, setOpen] = useState(false);
  const anchor = useRef<HTMLButtonElement>(null);
  return (
    <div>
      <p>Elsewhere</p>
      <button ref={anchor} type="button" aria-expanded={open} onClick={() => setOpen(!open)}>More</button>
      <Menu open={open} onClose={() => setOpen(false)} anchor={anchor} label="Row actions">
        <MenuItem onClick={() => { setOpen(false); onCopy(); }}>Copy</MenuItem>
        <MenuItem disabled>Exporting…</MenuItem>
        <MenuItem danger>Delete</MenuItem>
      </Menu>
    </div>
  );
}

const more = () => screen.getByRole('button', { name: 'More' });
const item = (name: string) => screen.getByRole('menuitem', { name });

function openMenu(props: Parameters<typeof Row>[0] = {}) {
  render(<Row {...props} />);
  fireEvent.click(more());
  return screen.getByRole('menu', { name: 'Row actions' });
}

describe('Menu', () => {
  it.each([
    ['a press outside it', () => fireEvent.mouseDown(screen.getByText('Elsewhere'))],
    ['Escape', () => fireEvent.keyDown(document.activeElement!, { key: 'Escape' })],
    ['Tab', () => fireEvent.keyDown(document.activeElement!, { key: 'Tab' })],
  ])('closes on %s', (_label, act) => {
    openMenu();
    act();
    expect(screen.queryByRole('menu')).toBeNull();
  });

  it('stays open for a press inside it, and its own button toggles it', () => {
    openMenu();
    fireEvent.mouseDown(item('Delete'));
    expect(screen.getByRole('menu')).toBeInTheDocument();
    fireEvent.mouseDown(more());
    fireEvent.click(more());
    expect(screen.queryByRole('menu')).toBeNull();
  });

  it('is reached from the keyboard: the first entry takes the focus, arrows skip disabled entries and wrap', () => {
    openMenu();
    expect(document.activeElement).toBe(item('Copy'));
    fireEvent.keyDown(document.activeElement!, { key: 'ArrowDown' });
    expect(document.activeElement).toBe(item('Delete'));
    fireEvent.keyDown(document.activeElement!, { key: 'ArrowDown' });
    expect(document.activeElement).toBe(item('Copy'));
    fireEvent.keyDown(document.activeElement!, { key: 'ArrowUp' });
    expect(document.activeElement).toBe(item('Delete'));
    fireEvent.keyDown(document.activeElement!, { key: 'Home' });
    expect(document.activeElement).toBe(item('Copy'));
    fireEvent.keyDown(document.activeElement!, { key: 'End' });
    expect(document.activeElement).toBe(item('Delete'));
  });

  it('hands the focus back to its button after Escape and after an entry is chosen', () => {
    const onCopy = vi.fn();
    openMenu({ onCopy });
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    expect(document.activeElement).toBe(more());
    fireEvent.click(more());
    fireEvent.click(item('Copy'));
    expect(onCopy).toHaveBeenCalledOnce();
    expect(document.activeElement).toBe(more());
  });

  it('lies on the menu layer', () => {
    const menu = openMenu();
    expect(menu).toHaveAttribute('data-layer', 'menu');
    expect(menu.className).toContain('z-(--layer-menu)');
  });
});
