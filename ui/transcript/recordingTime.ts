// The recording's start as a court recorder writes it into the file name
// ("court_20240314-0905_room2.trm"), and the rule by which an already stored
// start is taken to be that same time.

export type DetectedRecordingTime =
  | {
      detected: true;
      /** That date and time in the local time zone, 0 seconds. */
      timestamp: Date;
      rawMatch: string;
      year: number;
      month: number;
      day: number;
      hour: number;
      minute: number;
    }
  | { detected: false };

/** How close a stored start may lie to the detected time and still count as the same. */
export const RECORDING_TIME_TOLERANCE_SEC = 60;

const NAME_STAMP = /_(\d{8})-(\d{4})_/;
const NOT_DETECTED: DetectedRecordingTime = { detected: false };

/** The first "_YYYYMMDD-HHMM_" of the name whose parts make a real local date and time. */
export function detectRecordingTimeFromFileName(fileName: string | null | undefined): DetectedRecordingTime {
  if (!fileName) return NOT_DETECTED;
  const match = NAME_STAMP.exec(fileName);
  if (!match) return NOT_DETECTED;
  const [rawMatch, date, time] = match;
  const year = Number(date.slice(0, 4));
  const month = Number(date.slice(4, 6));
  const day = Number(date.slice(6, 8));
  const hour = Number(time.slice(0, 2));
  const minute = Number(time.slice(2, 4));
  if (year < 1900 || year > 2100 || month < 1 || month > 12 || day < 1 || day > 31) return NOT_DETECTED;
  if (hour > 23 || minute > 59) return NOT_DETECTED;
  const timestamp = new Date(year, month - 1, day, hour, minute, 0, 0);
  // The calendar moves a day past the month's end (30 February) into the next month.
  if (timestamp.getFullYear() !== year || timestamp.getMonth() !== month - 1 || timestamp.getDate() !== day) return NOT_DETECTED;
  return { detected: true, timestamp, rawMatch, year, month, day, hour, minute };
}

/** Whether a stored start (ISO text) already names the detected time; a start that does not parse never does. */
export function startMatchesDetected(currentStartTime: string | null | undefined, detected: Date): boolean {
  if (!currentStartTime) return false;
  const stored = Date.parse(currentStartTime);
  if (!Number.isFinite(stored)) return false;
  return Math.abs(stored - detected.getTime()) < RECORDING_TIME_TOLERANCE_SEC * 1000;
}

const SHOWN = new Intl.DateTimeFormat('en-US', {
  year: 'numeric',
  month: '2-digit',
  day: '2-digit',
  hour: '2-digit',
  minute: '2-digit',
  second: '2-digit',
  hourCycle: 'h23',
});

/** "03/14/2024, 09:05:00". */
export function formatDetectedTime(timestamp: Date): string {
  return SHOWN.format(timestamp);
}
