import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { COPY_FAILED, COPY_UNSUPPORTED, copyTextToClipboard } from './clipboard';

type ExecCommand = (command: string) => boolean;
let writeText: ReturnType<typeof vi.fn>;
let execCommand: ReturnType<typeof vi.fn<ExecCommand>> | undefined;

beforeEach(() => {
  writeText = vi.fn(() => Promise.resolve());
  Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
  execCommand = vi.fn<ExecCommand>(() => true);
  Object.defineProperty(document, 'execCommand', { value: execCommand, configurable: true, writable: true });
});

afterEach(() => {
  Object.defineProperty(navigator, 'clipboard', { value: undefined, configurable: true });
  Object.defineProperty(document, 'execCommand', { value: undefined, configurable: true, writable: true });
});

describe('copyTextToClipboard', () => {
  it('writes through the asynchronous clipboard when it is allowed', async () => {
    await copyTextToClipboard('transcript text');
    expect(writeText).toHaveBeenCalledWith('transcript text');
    expect(execCommand).not.toHaveBeenCalled();
  });

  it('falls back to the legacy command through an off-screen text area, removed afterwards', async () => {
    writeText.mockRejectedValue(new Error('NotAllowedError'));
    let selected = '';
    execCommand!.mockImplementation((command) => {
      const area = document.querySelector('textarea')!;
      expect(area.readOnly).toBe(true);
      expect(area.style.position).toBe('fixed');
      expect(area.style.left).toBe('-9999px');
      selected = area.value.slice(area.selectionStart, area.selectionEnd);
      return command === 'copy';
    });
    await copyTextToClipboard('id-123');
    expect(selected).toBe('id-123');
    expect(document.querySelector('textarea')).toBeNull();
  });

  it.each<[string, () => void, string]>([
    ['the legacy command reports failure', () => execCommand!.mockReturnValue(false), COPY_FAILED],
    ['the legacy command throws', () => execCommand!.mockImplementation(() => { throw new Error('x'); }), COPY_FAILED],
    ['there is no legacy command', () => Object.defineProperty(document, 'execCommand', { value: undefined, configurable: true }), COPY_UNSUPPORTED],
  ])('rejects when the clipboard is refused and %s', async (_label, arrange, message) => {
    Object.defineProperty(navigator, 'clipboard', { value: undefined, configurable: true });
    arrange();
    await expect(copyTextToClipboard('x')).rejects.toThrow(message);
    expect(document.querySelector('textarea')).toBeNull();
  });
});
