import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { useRef, useState } from 'react';
import { describe, expect, it } from 'vitest';
import { Dialog } from './Dialog';
import { openLayerCount } from './layers';
import { Menu, MenuItem } from './Menu';

function Page({ closeOnBackdrop = false, withMenu = false }: { closeOnBackdrop?: boolean; withMenu?: boolean }) {
  const [open, setOpen] = useState(false);
  const [menu, setMenu] = useState(false);
  const anchor = useRef<HTMLButtonElement>(null);
  return (
    <>
      <button type="button" onClick={() => setOpen(true)}>Open dialog</button>
      <button type="button">Behind</button>
      <Dialog open={open} onClose={() => setOpen(false)} labelledBy="t" closeOnBackdrop={closeOnBackdrop}>
        <h2 id="t">Settings</h2>
        <input aria-label="Name" />
        {withMenu && (
          <>
            <button ref={anchor} type="button" onClick={() => setMenu(!menu)}>Options</button>
            <Menu open={menu} onClose={() => setMenu(false)} anchor={anchor} label="Options">
              <MenuItem>First</MenuItem>
            </Menu>
          </>
        )}
        <button type="button">Save</button>
      </Dialog>
    </>
  );
}

const opener = () => screen.getByRole('button', { name: 'Open dialog' });

function openDialog(props: Parameters<typeof Page>[0] = {}) {
  render(<Page {...props} />);
  opener().focus();
  fireEvent.click(opener());
  return screen.getByRole('dialog', { name: 'Settings' });
}

describe('Dialog', () => {
  it('moves the focus to its first field and hands it back when it closes', () => {
    const dialog = openDialog();
    expect(document.activeElement).toBe(within(dialog).getByLabelText('Name'));
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(document.activeElement).toBe(opener());
    expect(openLayerCount()).toBe(0);
  });

  it('keeps Tab and Shift+Tab inside the panel', () => {
    const dialog = openDialog();
    const name = within(dialog).getByLabelText('Name');
    const save = within(dialog).getByRole('button', { name: 'Save' });
    save.focus();
    fireEvent.keyDown(save, { key: 'Tab' });
    expect(document.activeElement).toBe(name);
    fireEvent.keyDown(name, { key: 'Tab', shiftKey: true });
    expect(document.activeElement).toBe(save);
  });

  it('takes back the focus when something behind it gets it', () => {
    const dialog = openDialog();
    act(() => screen.getByRole('button', { name: 'Behind', hidden: true }).focus());
    expect(dialog.contains(document.activeElement)).toBe(true);
  });

  it.each([
    [false, true],
    [true, false],
  ])('closes on a backdrop click only when asked to (closeOnBackdrop %s)', (closeOnBackdrop, staysOpen) => {
    openDialog({ closeOnBackdrop });
    fireEvent.click(screen.getByTestId('dialog-backdrop'));
    expect(screen.queryByRole('dialog') !== null).toBe(staysOpen);
  });

  it('lies on the dialog layer, drawn into the body', () => {
    const dialog = openDialog();
    const layer = dialog.closest('[data-layer]');
    expect(layer).toHaveAttribute('data-layer', 'dialog');
    expect(layer?.className).toContain('z-(--layer-dialog)');
    expect(layer?.parentElement).toBe(document.body);
  });
});

describe('layer order', () => {
  it('gives Escape to the top layer first: a menu inside a dialog closes before the dialog', () => {
    const dialog = openDialog({ withMenu: true });
    const options = within(dialog).getByRole('button', { name: 'Options' });
    fireEvent.click(options);
    const menu = screen.getByRole('menu', { name: 'Options' });
    expect(document.activeElement).toBe(within(menu).getByRole('menuitem', { name: 'First' }));
    // The menu lies outside the panel; the dialog does not pull the focus back from a layer above it.
    expect(dialog.contains(menu)).toBe(false);

    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    expect(screen.queryByRole('menu')).toBeNull();
    expect(screen.getByRole('dialog')).toBeInTheDocument();
    expect(document.activeElement).toBe(options);

    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('draws a menu opened from inside a dialog on the layer above dialogs', () => {
    const dialog = openDialog({ withMenu: true });
    fireEvent.click(within(dialog).getByRole('button', { name: 'Options' }));
    const menu = screen.getByRole('menu', { name: 'Options' });
    expect(menu.className).toContain('z-(--layer-dialog-menu)');
    expect(menu.className).not.toContain('z-(--layer-menu)');
  });

  it('draws a dialog opened later after an earlier one, so it lies on top', () => {
    render(
      <>
        <Dialog onClose={() => {}} label="First">
          <p>one</p>
        </Dialog>
        <Dialog onClose={() => {}} label="Second">
          <p>two</p>
        </Dialog>
      </>,
    );
    const [first, second] = screen.getAllByRole('dialog');
    expect(first).toHaveAccessibleName('First');
    expect(first.compareDocumentPosition(second) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
  });
});
