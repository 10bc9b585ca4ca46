import { render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { FlipChip, flipChipText } from './FlipChip';

describe('FlipChip', () => {
  it.each([
    ['hearing-04.trm', 'hearing-04.trm'],
    ['  Duration 12:30  ', 'Duration 12:30'],
    ['   ', '—'],
    ['', '—'],
  ])('%j shows %j', (value, shown) => {
    expect(flipChipText(value)).toBe(shown);
  });

  it('shows the text with the same tooltip, and swaps it when the value changes', async () => {
    const { rerender } = render(<FlipChip value=" Status Active " delayMs={260} />);
    expect(screen.getByTitle('Status Active')).toHaveTextContent('Status Active');
    rerender(<FlipChip value="Status Saved" delayMs={260} />);
    expect(screen.getByTitle('Status Saved')).toBeInTheDocument();
    expect(await screen.findByText('Status Saved', {}, { timeout: 3000 })).toBeInTheDocument();
  });
});
