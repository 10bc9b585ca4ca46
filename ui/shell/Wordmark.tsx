export type WordmarkSize = 'tiny' | 'default' | 'large' | 'superlarge';

interface SizeStyle {
  fontSize: string;
  letterSpacing: string;
  letterPadding: string;
  barHeight: string;
}

export const WORDMARK_SIZES: Record<WordmarkSize, SizeStyle> = {
  tiny: { fontSize: '1rem', letterSpacing: '0.16em', letterPadding: '0.125rem', barHeight: '0.25rem' },
  default: { fontSize: '2.25rem', letterSpacing: '0.2em', letterPadding: '0.375rem', barHeight: '0.375rem' },
  large: { fontSize: '3.75rem', letterSpacing: '0.22em', letterPadding: '0.5rem', barHeight: '0.5rem' },
  superlarge: { fontSize: '6rem', letterSpacing: '0.24em', letterPadding: '0.625rem', barHeight: '0.625rem' },
};

// Left to right; the last segment takes what is left.
const BAR_SEGMENTS = [
  { width: '18%', color: '#1B2A4A' },
  { width: '38%', color: 'rgb(27 42 74 / 0.9)' },
  { width: '20%', color: '#8B1C2C' },
  { width: 'auto', color: '#1B4B3C' },
];

interface WordmarkProps {
  size?: WordmarkSize;
  className?: string;
  showBars?: boolean;
}

/** The product mark: the letters K, I, V with an optional four-colour band below. */
export function Wordmark({ size = 'default', className = '', showBars = true }: WordmarkProps) {
  const style = WORDMARK_SIZES[size];
  return (
    <div role="img" aria-label="KIV" className={`inline-flex w-max flex-col items-center ${className}`}>
      <div
        aria-hidden
        className="flex font-display font-black text-white uppercase"
        style={{ fontSize: style.fontSize, letterSpacing: style.letterSpacing, filter: 'drop-shadow(0 0 16px rgb(255 255 255 / 0.14))' }}
      >
        {['k', 'i', 'v'].map((letter) => (
          <span key={letter} style={{ paddingLeft: style.letterPadding, paddingRight: style.letterPadding }}>
            {letter}
          </span>
        ))}
      </div>
      {showBars && (
        <div aria-hidden data-testid="wordmark-bars" className="mt-1 flex w-full" style={{ height: style.barHeight }}>
          {BAR_SEGMENTS.map((segment, i) => (
            <span
              key={i}
              style={{ backgroundColor: segment.color, ...(segment.width === 'auto' ? { flexGrow: 1 } : { width: segment.width }) }}
            />
          ))}
        </div>
      )}
    </div>
  );
}
