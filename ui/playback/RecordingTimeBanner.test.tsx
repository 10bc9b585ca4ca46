import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { detectRecordingTimeFromFileName } from '../transcript';
import { RecordingTimeBanner } from './RecordingTimeBanner';

describe('RecordingTimeBanner', () => {
  const parsed = detectRecordingTimeFromFileName('court_20240314-0905_room2.trm');
  const detectedMs = new Date(2024, 2, 14, 9, 5, 0).getTime();
  const iso = (offsetSec: number) => new Date(detectedMs + offsetSec * 1000).toISOString();

  it.each([
    ['no stored start', null, true],
    ['a start 61 s later', iso(61), true],
    ['a start 61 s earlier', iso(-61), true],
    ['a start 59 s later', iso(59), false],
    ['a start 59 s earlier', iso(-59), false],
    ['the same start', iso(0), false],
    ['a start that does not parse', 'not a date', true],
  ])('with %s (%s), shown: %s', (_what, currentStartTime, shown) => {
    render(<RecordingTimeBanner parsedTime={parsed} currentStartTime={currentStartTime} onAccept={() => {}} onDismiss={() => {}} />);
    expect(screen.queryByText('Recording Time Detected') !== null).toBe(shown);
  });

  it('shows the time in the US form with the pattern, and "Set Start Time" sends ISO UTC and hides it', () => {
    const onAccept = vi.fn();
    const onDismiss = vi.fn();
    render(<RecordingTimeBanner parsedTime={parsed} currentStartTime={null} onAccept={onAccept} onDismiss={onDismiss} />);
    expect(screen.getByTestId('recording-time-detected')).toHaveTextContent('03/14/2024, 09:05:00');
    expect(screen.getByText('_20240314-0905_')).toBeInTheDocument();
    expect(screen.getByText('Found timestamp in filename')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Set Start Time' }));
    expect(onAccept).toHaveBeenCalledWith(new Date(detectedMs).toISOString());
    expect(onAccept.mock.calls[0][0]).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    expect(onDismiss).not.toHaveBeenCalled();
    expect(screen.queryByText('Recording Time Detected')).toBeNull();
  });

  it.each([['Not Now'], ['Dismiss']])('"%s" hides it and calls onDismiss', (name) => {
    const onAccept = vi.fn();
    const onDismiss = vi.fn();
    render(<RecordingTimeBanner parsedTime={parsed} currentStartTime={null} onAccept={onAccept} onDismiss={onDismiss} />);
    fireEvent.click(screen.getByRole('button', { name }));
    expect(onDismiss).toHaveBeenCalledTimes(1);
    expect(onAccept).not.toHaveBeenCalled();
    expect(screen.queryByText('Recording Time Detected')).toBeNull();
  });

  it('shows nothing when nothing was detected', () => {
    const { container } = render(
      <RecordingTimeBanner parsedTime={{ detected: false }} currentStartTime={null} onAccept={() => {}} onDismiss={() => {}} />,
    );
    expect(container).toBeEmptyDOMElement();
  });
});
