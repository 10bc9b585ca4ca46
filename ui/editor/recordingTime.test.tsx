import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { detectRecordingTimeFromFileName } from './recordingTime';
import { RecordingTimeBanner } from './RecordingTimeBanner';

describe('detectRecordingTimeFromFileName', () => {
  it.each([
    ['court_20240314-0905_room2.trm', { year: 2024, month: 3, day: 14, hour: 9, minute: 5, rawMatch: '_20240314-0905_' }],
    ['x_20241231-2359_y', { year: 2024, month: 12, day: 31, hour: 23, minute: 59, rawMatch: '_20241231-2359_' }],
    ['a_20240229-0000_b_20250101-1200_', { year: 2024, month: 2, day: 29, hour: 0, minute: 0, rawMatch: '_20240229-0000_' }],
  ])('finds %s', (name, parts) => {
    const found = detectRecordingTimeFromFileName(name);
    expect(found).toMatchObject({ detected: true, ...parts });
    if (!found.detected) return;
    expect(found.timestamp.getTime()).toBe(new Date(parts.year, parts.month - 1, parts.day, parts.hour, parts.minute, 0).getTime());
  });

  it.each([
    ['x_20240230-1000_y', '30 February'],
    ['x_20230229-1000_y', '29 February of a common year'],
    ['x_2024123-1200_y', 'seven digits'],
    ['x_20241301-1200_y', 'month 13'],
    ['x_20240100-1200_y', 'day 0'],
    ['x_18991231-1200_y', 'a year before 1900'],
    ['x_21010101-1200_y', 'a year after 2100'],
    ['x_20240314-2400_y', 'hour 24'],
    ['x_20240314-1260_y', 'minute 60'],
    ['x20240314-0905_y', 'no leading underscore'],
    ['', 'no name'],
  ])('does not find %s (%s)', (name) => {
    expect(detectRecordingTimeFromFileName(name)).toEqual({ detected: false });
  });

  it('takes no absent name', () => {
    expect(detectRecordingTimeFromFileName(null)).toEqual({ detected: false });
  });
});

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
