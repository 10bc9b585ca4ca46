import { describe, expect, it } from 'vitest';
import { detectRecordingTimeFromFileName } from './recordingTime';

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
