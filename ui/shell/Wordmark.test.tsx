import { render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { Wordmark } from './Wordmark';

describe('Wordmark', () => {
  it('draws K, I and V with the label "KIV" and, by default, the band below', () => {
    render(<Wordmark />);
    const mark = screen.getByRole('img', { name: 'KIV' });
    expect(mark).toHaveTextContent('kiv');
    expect(screen.getByTestId('wordmark-bars').children).toHaveLength(4);
  });

  it.each([
    ['tiny', '1rem'],
    ['default', '2.25rem'],
    ['large', '3.75rem'],
    ['superlarge', '6rem'],
  ] as const)('size %s uses %s letters', (size, fontSize) => {
    render(<Wordmark size={size} showBars={false} className="extra" />);
    const mark = screen.getByRole('img', { name: 'KIV' });
    expect(mark).toHaveClass('extra');
    expect((mark.firstElementChild as HTMLElement).style.fontSize).toBe(fontSize);
    expect(screen.queryByTestId('wordmark-bars')).toBeNull();
  });
});
